// SPDX-License-Identifier: GPL-3.0-or-later
// The ImageDisk reader against the archives dsktrans writes from a raw FAT
// floppy: the disk is the raw floppy, and damage is refused by name.
#include "platform/disk/formats/imagedisk_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/disk_format_checks.h"
#include "testing/pattern_byte_source.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::fileBytes;

struct ImageDiskArchive {
  static constexpr const char* kType = "imd";
  static constexpr const char* kFile = "a.imd";
};
class ImageDiskTest : public kelmora::testing::FloppyArchiveSuite<ImageDiskArchive> {};

TEST_F(ImageDiskTest, ArchiveHoldsTheRawFloppy) {
  kelmora::testing::expectDiskIsRaw(open(fileBytes(scratch_->path("a.imd"))), "ImageDisk",
                                    fileBytes(scratch_->path("raw.img")));
}

TEST_F(ImageDiskTest, ArchivesOfOddLayoutsReadAsDsktransReadsThem) {
  kelmora::testing::expectArchivesReadAsDsktrans(*scratch_, "imd", "ImageDisk", "odd.imd",
                                                 kelmora::testing::imageDiskFile);
}

TEST_F(ImageDiskTest, AnExtraTrackAfterDsktransArchiveIsIgnored) {
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("a.imd"));
  const std::vector<std::uint8_t> extra =
      kelmora::testing::imageDiskTrack(kelmora::testing::extraTrack());
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  kelmora::testing::writeBytes(scratch_->path("extra.imd"), bytes);
  ASSERT_EQ(kelmora::testing::unarchiveFloppy(scratch_->path("extra.imd"), "imd",
                                              scratch_->path("extra.raw")),
            "");
  const std::vector<std::uint8_t> read = fileBytes(scratch_->path("extra.raw"));
  EXPECT_TRUE(read == fileBytes(scratch_->path("raw.img")));
  kelmora::testing::expectDiskIsRaw(open(bytes), "ImageDisk", read);
}

// Where the first track record begins: just after the header's 1Ah.
std::size_t firstTrack(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), 0x1A) - bytes.begin()) + 1;
}

TEST_F(ImageDiskTest, DamagedArchivesAreRefusedByName) {
  const std::vector<std::uint8_t> good = fileBytes(scratch_->path("a.imd"));
  const std::string track = std::to_string(firstTrack(good));
  const kelmora::testing::DamageCase cases[] = {
      {"header text without its end",
       [](std::vector<std::uint8_t>& b) { b.resize(firstTrack(b) - 1); },
       "a.imd is an ImageDisk image whose header text has no end (1Ah)"},
      {"no track records", [](std::vector<std::uint8_t>& b) { b.resize(firstTrack(b)); },
       "a.imd is an ImageDisk image that holds no sectors"},
      {"track header cut short", [](std::vector<std::uint8_t>& b) { b.resize(firstTrack(b) + 3); },
       "a.imd is an ImageDisk image whose track record at byte " + track + " is cut short"},
      {"sector map cut short", [](std::vector<std::uint8_t>& b) { b.resize(firstTrack(b) + 9); },
       "a.imd is an ImageDisk image whose track record at byte " + track + " is cut short"},
      {"sector data cut short", [](std::vector<std::uint8_t>& b) { b.resize(firstTrack(b) + 100); },
       "a.imd is an ImageDisk image whose track record at byte " + track + " is cut short"},
      {"unknown mode", [](std::vector<std::uint8_t>& b) { b[firstTrack(b)] = 6; },
       "a.imd is an ImageDisk image whose track record at byte " + track + " is damaged"},
      {"unknown size code", [](std::vector<std::uint8_t>& b) { b[firstTrack(b) + 4] = 7; },
       "a.imd is an ImageDisk image whose track record at byte " + track + " is damaged"},
      {"unknown data record",
       [](std::vector<std::uint8_t>& b) { b[firstTrack(b) + 5 + b[firstTrack(b) + 3]] = 9; },
       "a.imd is an ImageDisk image whose track record at byte " + track + " is damaged"},
  };
  kelmora::testing::expectDamageRefused(good, "a.imd", "ImageDisk", cases);
}

// A track written by hand: mode 3, cylinder 0, head 0 with a cylinder map,
// three 512-byte sectors numbered 2, 1, 3: sector 2 stored, sector 1
// unavailable, sector 3 filled with E5h.
TEST_F(ImageDiskTest, SectorsAreReadInNumberOrderAndUnavailableOnesFail) {
  std::vector<std::uint8_t> bytes = {'I',  'M', 'D', ' ', '1', '.', '1', '8', 0x1A, 3, 0,
                                     0x80, 3,   2,   2,   1,   3,   0,   0,   0,    1};
  bytes.insert(bytes.end(), 512, 0x42);
  bytes.insert(bytes.end(), {0, 2, 0xE5});
  DiskOpening opening = open(bytes);
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  ASSERT_EQ(opening.disk->size(), 3u * 512);
  std::vector<std::uint8_t> sector(512);
  EXPECT_FALSE(opening.disk->read(0, sector));
  ASSERT_TRUE(opening.disk->read(512, sector));
  EXPECT_EQ(sector, std::vector<std::uint8_t>(512, 0x42));
  ASSERT_TRUE(opening.disk->read(1024, sector));
  EXPECT_EQ(sector, std::vector<std::uint8_t>(512, 0xE5));
}

// A track on head 1 with a head map and a table of sector sizes in place of a
// size code: two 512-byte sectors numbered 2 (filled with AAh) and 1 (stored).
TEST_F(ImageDiskTest, HeadMapsAndSizeTablesAreSkippedOver) {
  std::vector<std::uint8_t> bytes(533, 0x55);
  const std::uint8_t start[] = {'I', 'M', 'D', ' ', 0x1A, 5, 0, 0x41, 2,    0xFF, 2,
                                1,   1,   1,   0,   2,    0, 2, 2,    0xAA, 1};
  std::copy(std::begin(start), std::end(start), bytes.begin());
  DiskOpening opening = open(bytes);
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  // Head 1 only: the disk counts head 0 too, whose sectors are not in the archive.
  ASSERT_EQ(opening.disk->size(), 4u * 512);
  std::vector<std::uint8_t> sector(512);
  EXPECT_FALSE(opening.disk->read(0, sector));
  ASSERT_TRUE(opening.disk->read(2 * 512, sector));
  EXPECT_EQ(sector, std::vector<std::uint8_t>(512, 0x55));
  ASSERT_TRUE(opening.disk->read(3 * 512, sector));
  EXPECT_EQ(sector, std::vector<std::uint8_t>(512, 0xAA));
}

// The header text, then a record for each of the 512 places a floppy's
// track can lie at (each one 512-byte sector numbered 1, filled with E5h),
// repeated to `size` bytes (a record cut short at the end, unless the size is
// the text's 5 bytes and whole repeats of 4 KiB: 5 + 32 MiB is 4 million
// tracks).
std::unique_ptr<ByteSource> tinyTracks(std::uint64_t size) {
  std::vector<std::uint8_t> places;
  for (unsigned cylinder = 0; cylinder < 256; ++cylinder) {
    for (std::uint8_t head = 0; head < 2; ++head) {
      places.insert(places.end(), {3, static_cast<std::uint8_t>(cylinder), head, 1, 2, 1, 2, 0xE5});
    }
  }
  return std::make_unique<kelmora::testing::PatternByteSource>(
      std::vector<std::uint8_t>{'I', 'M', 'D', ' ', 0x1A}, places, size);
}

TEST(ImageDiskHostile, MillionsOfTinyTracksAreReadInBoundedMemory) {
  kelmora::testing::expectTinyTracksReadInBoundedMemory(
      tinyTracks(5 + (32u << 20)), "ImageDisk", 0xE5, tinyTracks,
      "big is an ImageDisk image larger than any floppy's archive (over 64 MiB)");
}

}  // namespace
}  // namespace kelmora::platform
