// SPDX-License-Identifier: GPL-3.0-or-later
// The kept listings: found again until the bound forces the least recently
// used out, and a listing larger than the bound never kept.
#include "platform/disk/listing_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmora::platform {
namespace {

using Cache = ListingCache<int, const std::string>;

std::shared_ptr<const std::string> listing(const char* text) {
  return std::make_shared<const std::string>(text);
}

TEST(ListingCacheTest, KeepsWithinTheBoundDroppingTheLeastRecentlyUsed) {
  Cache cache(10);
  cache.keep(1, listing("one"), 4);
  cache.keep(2, listing("two"), 4);
  ASSERT_NE(cache.find(1), nullptr);  // 1 is now the more recently used
  cache.keep(3, listing("three"), 4);
  EXPECT_EQ(cache.find(2), nullptr);
  ASSERT_NE(cache.find(1), nullptr);
  EXPECT_EQ(*cache.find(1), "one");
  EXPECT_EQ(*cache.find(3), "three");
  EXPECT_EQ(cache.heldEntries(), 8u);

  // Kept again under the same key, a listing replaces the old one.
  cache.keep(3, listing("three again"), 2);
  EXPECT_EQ(*cache.find(3), "three again");
  EXPECT_EQ(cache.heldEntries(), 6u);
}

TEST(ListingCacheTest, ListingLargerThanTheBoundIsNotKept) {
  Cache cache(10);
  cache.keep(1, listing("small"), 3);
  cache.keep(2, listing("huge"), 11);
  EXPECT_EQ(cache.find(2), nullptr);
  EXPECT_NE(cache.find(1), nullptr) << "nothing was dropped for a listing that cannot fit";
  // Empty listings count as one entry each, so any number of them stays bounded.
  for (int key = 10; key < 30; ++key) cache.keep(key, listing(""), 0);
  EXPECT_EQ(cache.heldEntries(), 10u);
  EXPECT_NE(cache.find(29), nullptr);
  EXPECT_EQ(cache.find(10), nullptr);
}

}  // namespace
}  // namespace kelmora::platform
