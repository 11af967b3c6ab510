// SPDX-License-Identifier: GPL-3.0-or-later
// Directory listings kept for the rest of a run, so that a drive reads each
// directory once however often and however deep a path names it. Bounded by
// a count of entries: the least recently used listings go first, and a
// listing larger than the whole bound is not kept (it is read again instead).
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <utility>

namespace kelmora::platform {

// The entries all drives together keep at most: a few full FAT root
// directories, or one host directory of a quarter of a million files.
inline constexpr std::size_t kKeptListingEntries = std::size_t{1} << 18;

// Listing is the kept type as the users get it: const for a listing that
// never changes once read.
template <typename Key, typename Listing>
class ListingCache {
 public:
  explicit ListingCache(std::size_t entryBound = kKeptListingEntries) : bound_(entryBound) {}

  // The kept listing of the directory, or null; a hit counts as a use.
  std::shared_ptr<Listing> find(const Key& key) {
    const auto found = kept_.find(key);
    if (found == kept_.end()) return nullptr;
    order_.splice(order_.end(), order_, found->second.place);
    return found->second.listing;
  }

  // Keeps the listing of `entries` entries (an empty listing counts as one),
  // dropping the least recently used ones until it fits; one that can never
  // fit is not kept.
  void keep(const Key& key, std::shared_ptr<Listing> listing, std::size_t entries) {
    const std::size_t weight = entries == 0 ? 1 : entries;
    if (weight > bound_) return;
    drop(key);
    while (held_ + weight > bound_) {
      const Key oldest = order_.front();
      drop(oldest);
    }
    order_.push_back(key);
    kept_.emplace(key, Kept{std::move(listing), weight, std::prev(order_.end())});
    held_ += weight;
  }

  std::size_t heldEntries() const { return held_; }

 private:
  struct Kept {
    std::shared_ptr<Listing> listing;
    std::size_t weight = 0;
    typename std::list<Key>::iterator place;
  };

  void drop(const Key& key) {
    const auto found = kept_.find(key);
    if (found == kept_.end()) return;
    held_ -= found->second.weight;
    order_.erase(found->second.place);
    kept_.erase(found);
  }

  std::size_t bound_ = 0;
  std::size_t held_ = 0;
  std::list<Key> order_;  // least recently used first
  std::map<Key, Kept> kept_;
};

}  // namespace kelmora::platform
