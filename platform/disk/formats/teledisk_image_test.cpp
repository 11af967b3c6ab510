// SPDX-License-Identifier: GPL-3.0-or-later
// The TeleDisk reader against the archives dsktrans writes from a raw FAT
// floppy: the disk is the raw floppy, and damage is refused by name.
#include "platform/disk/formats/teledisk_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/disk_format_checks.h"
#include "testing/pattern_byte_source.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::fileBytes;
namespace fixture = kelmora::testing;

// The tests below spell this file name out again as a.td0, so a change to kFile has to be made
// there too; kType is the format name dsktrans also takes after -otype.
struct TeleDiskArchive {
  static constexpr const char* kType = "tele";
  static constexpr const char* kFile = "a.td0";
};
class TeleDiskTest : public kelmora::testing::FloppyArchiveSuite<TeleDiskArchive> {};

TEST_F(TeleDiskTest, ArchiveHoldsTheRawFloppy) {
  kelmora::testing::expectDiskIsRaw(open(fileBytes(scratch_->path("a.td0"))), "TeleDisk",
                                    fileBytes(scratch_->path("raw.img")));
}

TEST_F(TeleDiskTest, ArchivesOfOddLayoutsReadAsDsktransReadsThem) {
  fixture::expectArchivesReadAsDsktrans(*scratch_, "tele", "TeleDisk", "odd.td0",
                                        fixture::teleDiskFile);
}

TEST_F(TeleDiskTest, AnExtraTrackAfterDsktransTracksIsIgnored) {
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("a.td0"));
  // Before the end mark, a track header of FFh sectors.
  ASSERT_EQ(bytes.at(bytes.size() - 4), 0xFF);
  const std::vector<std::uint8_t> extra = fixture::teleDiskTrack(fixture::extraTrack());
  // The extra track has to go ahead of the end mark, because parseTrack stops at a count of FFh
  // and would not reach anything placed after it.
  bytes.insert(bytes.end() - 4, extra.begin(), extra.end());
  fixture::writeBytes(scratch_->path("extra.td0"), bytes);
  ASSERT_EQ(
      fixture::unarchiveFloppy(scratch_->path("extra.td0"), "tele", scratch_->path("extra.raw")),
      "");
  const std::vector<std::uint8_t> read = fileBytes(scratch_->path("extra.raw"));
  // The tool's own output is first shown to equal the raw floppy, so the comparison after it
  // really does demand that the extra track has no effect.
  EXPECT_TRUE(read == fileBytes(scratch_->path("raw.img")));
  kelmora::testing::expectDiskIsRaw(open(bytes), "TeleDisk", read);
}

TEST_F(TeleDiskTest, ASectorSkippedAsFreeReadsAsDosFormattedIt) {
  std::vector<fixture::FloppyTrack> tracks =
      fixture::tracksOfRaw(fileBytes(scratch_->path("raw.img")), 18, 2);
  // Sector 6 of track 40 kept without data, then flagged as skipped (10h)
  // rather than as without data (20h): 4 bytes of track header, then five
  // sectors of a 6-byte header and a 515-byte block before it.
  tracks[40].sectors[5].bytes.clear();
  std::vector<std::uint8_t> bytes = fixture::teleDiskHeader();
  for (const fixture::FloppyTrack& track : tracks) {
    std::vector<std::uint8_t> record = fixture::teleDiskTrack(track);
    // The loop binds each track by reference, so its address tells which one it is; iterating over
    // copies would never match.
    if (&track == &tracks[40]) {
      // A whole sector takes 6 + 2 + 1 + 512 = 521 bytes (header, length, encoding byte, data),
      // and the flags are byte 4 of a sector header, so this is byte 4 + 2605 + 4 = 2613 of the
      // record.
      ASSERT_EQ(record.at(4 + 5 * 521 + 4), 0x20);
      // The track header's check value covers only that header's first three bytes, so it still
      // matches after this change.
      record.at(4 + 5 * 521 + 4) = 0x10;
    }
    // No end mark is appended after the last track: parseTrack also ends at the end of the file
    // when the track before it is whole.
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  fixture::writeBytes(scratch_->path("skipped.td0"), bytes);
  ASSERT_EQ(fixture::unarchiveFloppy(scratch_->path("skipped.td0"), "tele",
                                     scratch_->path("skipped.raw")),
            "");
  const std::vector<std::uint8_t> read = fileBytes(scratch_->path("skipped.raw"));
  // Forty tracks of 18 sectors and five more come before it, so the sector starts at 725 * 512 =
  // 371200.
  const auto at = static_cast<std::ptrdiff_t>((40 * 18 + 5) * 512);
  EXPECT_TRUE(std::all_of(read.begin() + at, read.begin() + at + 512,
                          [](std::uint8_t b) { return b == 0xF6; }));
  kelmora::testing::expectDiskIsRaw(open(bytes), "TeleDisk", read);
}

TEST_F(TeleDiskTest, CommentBlockIsSkipped) {
  ASSERT_EQ(fixture::runTool({"dsktrans", "-itype", "raw", "-otype", "tele", "-comment",
                              "Disk 1 of 1", scratch_->path("raw.img"), scratch_->path("c.td0")}),
            "");
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("c.td0"));
  // Makes sure the archive does carry a comment; without the flag the reader would go straight to
  // the tracks and the test would prove nothing about skipping.
  ASSERT_NE(bytes.at(7) & 0x80, 0);
  DiskOpening opening = open(bytes);
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  std::vector<std::uint8_t> all(static_cast<std::size_t>(opening.disk->size()));
  ASSERT_TRUE(opening.disk->read(0, all));
  EXPECT_TRUE(all == fileBytes(scratch_->path("raw.img")));
}

// Rewrites the header's check value after a change to it.
void resealHeader(std::vector<std::uint8_t>& bytes) {
  // The value covers bytes 0 to 9 and is kept low byte first in bytes 10 and 11. openTeleDisk
  // checks it before the signature's case and the comment flag, so an unsealed change would be
  // refused as a damaged header instead.
  kelmora::testing::putLittle(bytes, 10, teleDiskCrc(std::span(bytes).first(10)), 2);
}

TEST_F(TeleDiskTest, DamagedArchivesAndAdvancedCompressionAreRefusedByName) {
  const std::vector<std::uint8_t> good = fileBytes(scratch_->path("a.td0"));
  // The offsets in the cases need an archive without a comment: the first track header is then at
  // bytes 12 to 15, its first sector header at 16 to 21, the block length at 22 and 23, and the
  // block from 24.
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
         // With the flag set, the reader takes bytes 12 to 21 as the comment's header and its
         // length from bytes 14 and 15, which are really the track's head and check value. Cutting
         // to 30 bytes leaves 8 after that header.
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
  // The sector is 8 bytes, and a block must fill it exactly and be used up. Pattern counts of 4, 5
  // and 3 give 8, 10 and 6 bytes, so only the first passes. In the first runs case, 0, 2 copies
  // the literals 9, 8, then 1, 3 repeats the 2-byte fragment 7, 6 three times: 2 + 6 = 8.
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
    // A failed block may already have written to the sector, as the one with a stray byte does
    // after filling it, so the contents are compared only on success.
    if (c.expands) {
      EXPECT_EQ(sector, c.sector);
    }
  }
}

// The header, then a record for each of the 512 places a floppy's track can
// lie at (each one sector numbered 1, skipped as free), repeated to `size`
// bytes: 12 and whole repeats of 5 KiB leave no record cut short (12 + 30 MiB
// is 3 million tracks).
std::unique_ptr<ByteSource> tinyTracks(std::uint64_t size) {
  std::vector<std::uint8_t> places;
  // The counter is wider than the byte it is stored in, since a std::uint8_t would wrap to 0
  // before reaching 256 and the loop would not end.
  for (unsigned cylinder = 0; cylinder < 256; ++cylinder) {
    for (std::uint8_t head = 0; head < 2; ++head) {
      std::vector<std::uint8_t> track = {1, static_cast<std::uint8_t>(cylinder), head};
      // Must come before the sector is added: the check value covers just the count, cylinder and
      // head pushed so far, and the header keeps its low byte.
      track.push_back(static_cast<std::uint8_t>(teleDiskCrc(track)));
      // Size code 2 means 128 << 2 = 512 bytes, and flag 10h means no data block follows, so a
      // record is 4 + 6 = 10 bytes and the 512 places make 5120.
      track.insert(track.end(), {static_cast<std::uint8_t>(cylinder), head, 1, 2, 0x10, 0});
      places.insert(places.end(), track.begin(), track.end());
    }
  }
  return std::make_unique<fixture::PatternByteSource>(fixture::teleDiskHeader(), places, size);
}

TEST(TeleDiskHostile, MillionsOfTinyTracksAreReadInBoundedMemory) {
  // 5 * (6 << 20) is 30 MiB, or 6144 repeats of the 512 records. Every sector is flagged as
  // skipped, so the expected filler is F6h.
  fixture::expectTinyTracksReadInBoundedMemory(
      tinyTracks(12 + 5 * (6u << 20)), "TeleDisk", 0xF6, tinyTracks,
      "big is a TeleDisk image larger than any floppy's archive (over 64 MiB)");
}

}  // namespace
}  // namespace kelmora::platform
