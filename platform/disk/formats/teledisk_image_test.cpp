// SPDX-License-Identifier: GPL-3.0-or-later
// The TeleDisk reader against the archives dsktrans writes from a raw FAT
// floppy: the disk is the raw floppy, and damage is refused by name.
#include "platform/disk/formats/teledisk_image.h"

#include <gtest/gtest.h>

#include "testing/disk_format_checks.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::fileBytes;
namespace fixture = kelmora::testing;

struct TeleDiskArchive {
  static constexpr const char* kType = "tele";
  static constexpr const char* kFile = "a.td0";
};
class TeleDiskTest : public kelmora::testing::FloppyArchiveSuite<TeleDiskArchive> {};

TEST_F(TeleDiskTest, ArchiveHoldsTheRawFloppy) {
  kelmora::testing::expectDiskIsRaw(open(fileBytes(scratch_->path("a.td0"))), "TeleDisk",
                                    fileBytes(scratch_->path("raw.img")));
}

TEST_F(TeleDiskTest, CommentBlockIsSkipped) {
  ASSERT_EQ(fixture::runTool({"dsktrans", "-itype", "raw", "-otype", "tele", "-comment",
                              "Disk 1 of 1", scratch_->path("raw.img"), scratch_->path("c.td0")}),
            "");
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("c.td0"));
  ASSERT_NE(bytes.at(7) & 0x80, 0);
  DiskOpening opening = open(bytes);
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  std::vector<std::uint8_t> all(static_cast<std::size_t>(opening.disk->size()));
  ASSERT_TRUE(opening.disk->read(0, all));
  EXPECT_TRUE(all == fileBytes(scratch_->path("raw.img")));
}

// Rewrites the header's check value after a change to it.
void resealHeader(std::vector<std::uint8_t>& bytes) {
  kelmora::testing::putLittle(bytes, 10, teleDiskCrc(std::span(bytes).first(10)), 2);
}

TEST_F(TeleDiskTest, DamagedArchivesAndAdvancedCompressionAreRefusedByName) {
  const std::vector<std::uint8_t> good = fileBytes(scratch_->path("a.td0"));
  ASSERT_EQ(good.at(7) & 0x80, 0);
  const kelmora::testing::DamageCase cases[] = {
      {"header cut short", [](std::vector<std::uint8_t>& b) { b.resize(11); },
       "a.td0 is a TeleDisk image whose header is cut short"},
      {"header changed", [](std::vector<std::uint8_t>& b) { b[9] ^= 3; },
       "a.td0 is a TeleDisk image whose header is damaged (its check value does not match)"},
      {"advanced compression",
       [](std::vector<std::uint8_t>& b) {
         b[0] = 't';
         b[1] = 'd';
         resealHeader(b);
       },
       "a.td0 is a TeleDisk image with advanced compression, which is not supported; expand it to "
       "normal compression first"},
      {"comment cut short",
       [](std::vector<std::uint8_t>& b) {
         b[7] |= 0x80;
         resealHeader(b);
         b.resize(30);
       },
       "a.td0 is a TeleDisk image whose comment is cut short"},
      {"no tracks", [](std::vector<std::uint8_t>& b) { b.resize(12); },
       "a.td0 is a TeleDisk image that holds no sectors"},
      {"track header changed", [](std::vector<std::uint8_t>& b) { b[13] ^= 1; },
       "a.td0 is a TeleDisk image whose track at byte 12 is damaged (its check value does not "
       "match)"},
      {"track header cut short", [](std::vector<std::uint8_t>& b) { b.resize(14); },
       "a.td0 is a TeleDisk image whose track at byte 12 is cut short"},
      {"sector header cut short", [](std::vector<std::uint8_t>& b) { b.resize(19); },
       "a.td0 is a TeleDisk image whose track at byte 12 is cut short"},
      {"data block cut short", [](std::vector<std::uint8_t>& b) { b.resize(40); },
       "a.td0 is a TeleDisk image whose track at byte 12 is cut short"},
      {"empty data block",
       [](std::vector<std::uint8_t>& b) { kelmora::testing::putLittle(b, 22, 0, 2); },
       "a.td0 is a TeleDisk image whose track at byte 12 is damaged"},
  };
  kelmora::testing::expectDamageRefused(good, "a.td0", "TeleDisk", cases);
}

TEST(TeleDiskBlock, EncodingsExpandToTheSectorOrFail) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    bool expands;
    std::vector<std::uint8_t> sector;  // of 8 bytes, when it expands
  };
  const Case cases[] = {
      {"raw", {0, 1, 2, 3, 4, 5, 6, 7, 8}, true, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"raw too short", {0, 1, 2, 3}, false, {}},
      {"pattern", {1, 4, 0, 0xAB, 0xCD}, true, {0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD}},
      {"pattern overflowing the sector", {1, 5, 0, 0xAB, 0xCD}, false, {}},
      {"pattern short of the sector", {1, 3, 0, 0xAB, 0xCD}, false, {}},
      {"runs: literal then fragment", {2, 0, 2, 9, 8, 1, 3, 7, 6}, true, {9, 8, 7, 6, 7, 6, 7, 6}},
      {"runs: a 4-byte fragment twice", {2, 2, 2, 1, 2, 3, 4}, true, {1, 2, 3, 4, 1, 2, 3, 4}},
      {"runs: literal longer than the block", {2, 0, 9, 1, 2}, false, {}},
      {"runs: repeated past the sector", {2, 1, 5, 1, 2}, false, {}},
      {"runs: a stray byte at the end", {2, 1, 4, 1, 2, 7}, false, {}},
      {"unknown encoding", {3, 1, 2, 3, 4, 5, 6, 7, 8}, false, {}},
      {"no encoding byte", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> sector(8);
    EXPECT_EQ(decodeTeleDiskBlock(c.block, sector), c.expands);
    if (c.expands) {
      EXPECT_EQ(sector, c.sector);
    }
  }
}

}  // namespace
}  // namespace kelmora::platform
