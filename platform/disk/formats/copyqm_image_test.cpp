// SPDX-License-Identifier: GPL-3.0-or-later
// The CopyQM reader against the archives dsktrans writes from a raw FAT
// floppy: the disk is the raw floppy, and damage is refused by name.
#include "platform/disk/formats/copyqm_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/disk_format_checks.h"
#include "testing/heap_peak.h"
#include "testing/pattern_byte_source.h"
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
  };
  kelmora::testing::expectDamageRefused(good, "a.cqm", "CopyQM", cases);
}

// Where each run of the body lies: its length field in the file and its
// first byte in the disk.
struct RunPlace {
  std::size_t field = 0;
  std::uint64_t disk = 0;
  bool stored = false;
};

std::vector<RunPlace> runsOf(const std::vector<std::uint8_t>& bytes) {
  std::vector<RunPlace> runs;
  std::uint64_t disk = 0;
  for (std::size_t at = 133 + (bytes[0x6F] | bytes[0x70] << 8); at + 2 <= bytes.size();) {
    const auto count = static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
    runs.push_back({at, disk, count > 0});
    at += 2 + (count > 0 ? static_cast<std::size_t>(count) : 1);
    disk += static_cast<std::uint64_t>(count > 0 ? count : -count);
  }
  return runs;
}

// The first run (of stored bytes, when asked) that starts at or after
// `disk` bytes of the disk.
RunPlace runFrom(const std::vector<std::uint8_t>& bytes, std::uint64_t disk, bool stored = false) {
  for (const RunPlace& run : runsOf(bytes)) {
    if (run.disk >= disk && (run.stored || !stored)) return run;
  }
  return {};
}

TEST_F(CopyQmTest, TheDataEndsWhereTheBodyIsCutShortOrHasARunOfNoLength) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> (*change)(std::vector<std::uint8_t> bytes);
    std::uint64_t end;  // the first byte of the disk that cannot be read
  };
  const Case cases[] = {
      {"the body ending after a run",
       [](std::vector<std::uint8_t> b) {
         b.resize(runFrom(b, 18 * 512).field);
         return b;
       },
       runFrom(fileBytes(scratch_->path("a.cqm")), 18 * 512).disk},
      {"the file ending inside a stored run",
       [](std::vector<std::uint8_t> b) {
         b.resize(runFrom(b, 30 * 512, true).field + 10);
         return b;
       },
       runFrom(fileBytes(scratch_->path("a.cqm")), 30 * 512, true).disk},
      {"a run of no length",
       [](std::vector<std::uint8_t> b) {
         const RunPlace run = runFrom(b, 40 * 512);
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(run.field), {0, 0});
         return b;
       },
       runFrom(fileBytes(scratch_->path("a.cqm")), 40 * 512).disk},
  };
  const std::vector<std::uint8_t> raw = fileBytes(scratch_->path("raw.img"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskOpening opening = open(c.change(fileBytes(scratch_->path("a.cqm"))));
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    EXPECT_EQ(opening.disk->size(), raw.size());
    // Whole sectors before the end read as the floppy; the sector it lies in and all after do not.
    const std::uint64_t readable = c.end / 512 * 512;
    const auto expected =
        std::vector<std::uint8_t>(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(readable));
    EXPECT_EQ(kelmora::testing::readRange(*opening.disk, 0, readable), expected);
    EXPECT_EQ(kelmora::testing::readRange(*opening.disk, readable, 512), std::nullopt);
    EXPECT_EQ(kelmora::testing::readRange(*opening.disk, raw.size() - 512, 512), std::nullopt);
    // Read again from the start, the same.
    EXPECT_EQ(kelmora::testing::readRange(*opening.disk, 0, readable), expected);
  }
}

TEST_F(CopyQmTest, AnExtraCylinderReadsAsDsktransReadsIt) {
  // The header says 81 cylinders, and the body holds an 81st of E5h.
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("a.cqm"));
  bytes[0x5A] = 81;
  resealHeader(bytes);
  bytes.insert(bytes.end(), {0x00, 0xB8, 0xE5});  // -18432: one cylinder
  kelmora::testing::writeBytes(scratch_->path("extra.cqm"), bytes);
  ASSERT_EQ(kelmora::testing::unarchiveFloppy(scratch_->path("extra.cqm"), "copyqm",
                                              scratch_->path("extra.raw")),
            "");
  const std::vector<std::uint8_t> read = fileBytes(scratch_->path("extra.raw"));
  EXPECT_TRUE(read == fileBytes(scratch_->path("raw.img")));
  kelmora::testing::expectDiskIsRaw(open(bytes), "CopyQM", read);
}

TEST_F(CopyQmTest, SectorsAreWhereTheHeadersGeometryPutsThem) {
  // One head of 36 sectors: the volume's second head is not on the disk, so
  // only its first track can be read (dsktrans reads no more either).
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("a.cqm"));
  bytes[0x10] = 36;
  bytes[0x12] = 1;
  resealHeader(bytes);
  kelmora::testing::writeBytes(scratch_->path("one-head.cqm"), bytes);
  EXPECT_NE(kelmora::testing::unarchiveFloppy(scratch_->path("one-head.cqm"), "copyqm",
                                              scratch_->path("one-head.raw")),
            "");
  DiskOpening opening = open(bytes);
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  const std::vector<std::uint8_t> raw = fileBytes(scratch_->path("raw.img"));
  EXPECT_EQ(kelmora::testing::readRange(*opening.disk, 0, 18 * 512),
            std::vector<std::uint8_t>(raw.begin(), raw.begin() + 18 * 512));
  EXPECT_EQ(kelmora::testing::readRange(*opening.disk, 18 * 512, 512), std::nullopt);
}

// The dsktrans header with the geometry given, sealed, and no comment.
std::vector<std::uint8_t> headerWith(std::vector<std::uint8_t> bytes, std::uint16_t sectorSize,
                                     std::uint8_t perTrack, std::uint8_t heads,
                                     std::uint8_t cylinders) {
  bytes.resize(133);
  kelmora::testing::putLittle(bytes, 0x03, sectorSize, 2);
  kelmora::testing::putLittle(bytes, 0x10, perTrack, 2);
  kelmora::testing::putLittle(bytes, 0x12, heads, 2);
  kelmora::testing::putLittle(bytes, 0x6F, 0, 2);
  bytes[0x5A] = cylinders;
  resealHeader(bytes);
  return bytes;
}

DiskOpening openSource(std::unique_ptr<ByteSource> file) {
  return kelmora::testing::openSource(std::move(file), "big.cqm");
}

TEST_F(CopyQmTest, MillionsOfRunsAreReadInBoundedMemory) {
  // The floppy as runs of one stored byte each: 1.4 million runs.
  const std::vector<std::uint8_t> raw = fileBytes(scratch_->path("raw.img"));
  std::vector<std::uint8_t> bytes = headerWith(fileBytes(scratch_->path("a.cqm")), 512, 18, 2, 80);
  for (std::uint8_t byte : raw) bytes.insert(bytes.end(), {1, 0, byte});
  std::vector<std::uint8_t> all(raw.size());
  auto file = std::make_unique<MemoryByteSource>(std::move(bytes));
  kelmora::testing::HeapPeak heap;
  DiskOpening opening = openSource(std::move(file));
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  ASSERT_EQ(opening.disk->size(), raw.size());
  ASSERT_TRUE(opening.disk->read(0, all));
  EXPECT_TRUE(all == raw);
  // Back to the start, and to the middle, from the nearest point passed.
  std::vector<std::uint8_t> sector(512);
  ASSERT_TRUE(opening.disk->read(1400 * 512, sector));
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), raw.begin() + 1400 * 512));
  EXPECT_LT(heap.bytes(), 1u << 20);
}

TEST_F(CopyQmTest, HeadersClaimingHugeDisksAreReadInBoundedMemory) {
  // The largest geometry a header holds, 136 GB, over a body of runs of
  // 32 KiB of E5h each; and a body of nothing but runs of no length.
  const std::vector<std::uint8_t> header =
      headerWith(fileBytes(scratch_->path("a.cqm")), 8192, 255, 255, 255);
  const std::uint64_t diskSize = 8192ull * 255 * 255 * 255;
  kelmora::testing::HeapPeak heap;
  DiskOpening opening = openSource(std::make_unique<kelmora::testing::PatternByteSource>(
      header, std::vector<std::uint8_t>{0x00, 0x80, 0xE5}, 133 + (3ull << 30)));
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  ASSERT_EQ(opening.disk->size(), diskSize);
  std::vector<std::uint8_t> sector(8192);
  for (std::uint64_t at : {std::uint64_t{0}, diskSize / 2, diskSize - 8192, std::uint64_t{8192}}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(opening.disk->read(at, sector));
    EXPECT_EQ(sector, std::vector<std::uint8_t>(8192, 0xE5));
  }
  DiskOpening empty = openSource(std::make_unique<kelmora::testing::PatternByteSource>(
      header, std::vector<std::uint8_t>{0x00}, 133 + (10ull << 30)));
  ASSERT_NE(empty.disk, nullptr) << empty.error;
  EXPECT_FALSE(empty.disk->read(0, sector));
  EXPECT_FALSE(empty.disk->read(diskSize - 8192, sector));
  EXPECT_LT(heap.bytes(), 1u << 20);
}

}  // namespace
}  // namespace kelmora::platform
