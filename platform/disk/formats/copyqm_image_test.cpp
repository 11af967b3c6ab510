// SPDX-License-Identifier: GPL-3.0-or-later
// The CopyQM reader against the archives dsktrans writes from a raw FAT
// floppy: the disk is the raw floppy, and damage is refused by name.
#include "platform/disk/formats/copyqm_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/disk_format_checks.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::fileBytes;

struct CopyQmArchive {
  static constexpr const char* kType = "copyqm";
  static constexpr const char* kFile = "a.cqm";
};
class CopyQmTest : public kelmora::testing::FloppyArchiveSuite<CopyQmArchive> {};

TEST_F(CopyQmTest, ArchiveHoldsTheRawFloppy) {
  kelmora::testing::expectDiskIsRaw(open(fileBytes(scratch_->path("a.cqm"))), "CopyQM",
                                    fileBytes(scratch_->path("raw.img")));
}

// Sets the header's checksum byte so that its 133 bytes sum to zero again.
void resealHeader(std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < 132; ++i) sum += bytes[i];
  bytes[132] = static_cast<std::uint8_t>(-sum);
}

TEST_F(CopyQmTest, DamagedArchivesAreRefusedByName) {
  const std::vector<std::uint8_t> good = fileBytes(scratch_->path("a.cqm"));
  const kelmora::testing::DamageCase cases[] = {
      {"header cut short", [](std::vector<std::uint8_t>& b) { b.resize(100); },
       "a.cqm is a CopyQM image whose header is cut short"},
      {"header changed", [](std::vector<std::uint8_t>& b) { b[0x10] = 9; },
       "a.cqm is a CopyQM image whose header is damaged (its checksum does not match)"},
      {"sector size not a power of two",
       [](std::vector<std::uint8_t>& b) {
         kelmora::testing::putLittle(b, 3, 500, 2);
         resealHeader(b);
       },
       "a.cqm is a CopyQM image whose geometry is not valid (80 cylinders, 2 heads, 18 sectors of "
       "500 bytes)"},
      {"no heads",
       [](std::vector<std::uint8_t>& b) {
         kelmora::testing::putLittle(b, 0x12, 0, 2);
         resealHeader(b);
       },
       "a.cqm is a CopyQM image whose geometry is not valid (80 cylinders, 0 heads, 18 sectors of "
       "512 bytes)"},
      {"comment past the end",
       [](std::vector<std::uint8_t>& b) {
         kelmora::testing::putLittle(b, 0x6F, 0xFFFF, 2);
         resealHeader(b);
       },
       "a.cqm is a CopyQM image whose comment is cut short"},
      {"stored run cut short", [](std::vector<std::uint8_t>& b) { b.resize(133 + 10); },
       "a.cqm is a CopyQM image whose data is cut short"},
  };
  kelmora::testing::expectDamageRefused(good, "a.cqm", "CopyQM", cases);
}

TEST_F(CopyQmTest, BytesPastTheEndOfTheBodyCannotBeRead) {
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("a.cqm"));
  // The first run, stored bytes of the boot sector, and nothing after it.
  const std::size_t first = static_cast<std::size_t>(bytes[133] | bytes[134] << 8);
  bytes.resize(133 + 2 + first);
  DiskOpening opening = open(bytes);
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  EXPECT_EQ(opening.disk->size(), 1474560u);
  std::vector<std::uint8_t> start(first);
  ASSERT_TRUE(opening.disk->read(0, start));
  EXPECT_TRUE(std::equal(start.begin(), start.end(), bytes.begin() + 135));
  std::vector<std::uint8_t> sector(512);
  EXPECT_FALSE(opening.disk->read(0, sector));
  EXPECT_FALSE(opening.disk->read(512 * 100, sector));
}

}  // namespace
}  // namespace kelmora::platform
