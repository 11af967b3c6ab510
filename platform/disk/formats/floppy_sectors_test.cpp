// SPDX-License-Identifier: GPL-3.0-or-later
// Placement of archived sectors in DOS order, and the sequential file cursor.
#include "platform/disk/formats/floppy_sectors.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kelmora::platform {
namespace {

ArchivedSector stored(unsigned cylinder, unsigned head, unsigned id, std::uint64_t offset) {
  return ArchivedSector{.cylinder = cylinder,
                        .head = head,
                        .id = id,
                        .size = 4,
                        .content = SectorContent::Stored,
                        .offset = offset,
                        .length = 0,
                        .fill = 0};
}

// Expands one byte into the whole sector.
bool spread(std::span<const std::uint8_t> encoded, std::span<std::uint8_t> sector) {
  if (encoded.size() != 1) return false;
  std::fill(sector.begin(), sector.end(), encoded[0]);
  return true;
}

TEST(FloppySectors, SectorsLieInCylinderHeadSectorOrder) {
  // The file: 4-byte sectors whose bytes are their file position / 4.
  std::vector<std::uint8_t> file(64);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i / 4);
  ArchivedSector filled = stored(0, 1, 1, 0);
  filled.content = SectorContent::Filled;
  filled.fill = 0xE5;
  ArchivedSector encoded = stored(1, 1, 2, 60);  // the byte 15 spread
  encoded.content = SectorContent::Encoded;
  encoded.length = 1;
  ArchivedSector missing = stored(1, 1, 1, 0);
  missing.content = SectorContent::Missing;
  ArchivedSector otherSize = stored(1, 0, 2, 0);
  otherSize.size = 8;
  // Two cylinders of two heads, sectors 1 and 2, listed out of order, with
  // a second copy of cylinder 0 head 0 sector 2 that is ignored.
  std::vector<ArchivedSector> sectors = {stored(0, 0, 2, 8),
                                         stored(0, 0, 1, 4),
                                         encoded,
                                         stored(0, 0, 2, 12),
                                         filled,
                                         stored(0, 1, 2, 16),
                                         stored(1, 0, 1, 20),
                                         otherSize,
                                         missing};
  auto disk = makeFloppyDisk(std::make_unique<MemoryByteSource>(file), sectors, spread);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->size(), 8u * 4);
  struct Expected {
    const char* name;
    bool readable;
    std::uint8_t byte;
  };
  const Expected expected[] = {
      {"C0 H0 S1", true, 1},
      {"C0 H0 S2, first copy", true, 2},
      {"C0 H1 S1, filled", true, 0xE5},
      {"C0 H1 S2", true, 4},
      {"C1 H0 S1", true, 5},
      {"C1 H0 S2, another size", false, 0},
      {"C1 H1 S1, no data", false, 0},
      {"C1 H1 S2, encoded", true, 15},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    std::vector<std::uint8_t> sector(4);
    ASSERT_EQ(disk->read(i * 4, sector), expected[i].readable);
    if (expected[i].readable) {
      EXPECT_EQ(sector, std::vector<std::uint8_t>(4, expected[i].byte));
    }
  }
  // A read across sectors, starting inside one.
  std::vector<std::uint8_t> across(6);
  ASSERT_TRUE(disk->read(2, across));
  EXPECT_EQ(across, (std::vector<std::uint8_t>{1, 1, 2, 2, 2, 2}));
}

TEST(FloppySectors, NoStoredSectorMakesNoDisk) {
  ArchivedSector missing = stored(0, 0, 1, 0);
  missing.content = SectorContent::Missing;
  EXPECT_EQ(
      makeFloppyDisk(std::make_unique<MemoryByteSource>(std::vector<std::uint8_t>(4)), {}, nullptr),
      nullptr);
  EXPECT_EQ(makeFloppyDisk(std::make_unique<MemoryByteSource>(std::vector<std::uint8_t>(4)),
                           {missing}, nullptr),
            nullptr);
  // A sector of no bytes (a size table can say so) holds nothing either.
  ArchivedSector empty = stored(0, 0, 1, 0);
  empty.size = 0;
  EXPECT_EQ(makeFloppyDisk(std::make_unique<MemoryByteSource>(std::vector<std::uint8_t>(4)),
                           {empty}, nullptr),
            nullptr);
}

TEST(FileCursor, TakesAndSkipsAcrossItsBufferUpToTheEnd) {
  std::vector<std::uint8_t> bytes(70000);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  MemoryByteSource file(bytes);
  FileCursor cursor(file);
  ASSERT_TRUE(cursor.skip(65530));
  std::vector<std::uint8_t> piece(12);
  ASSERT_TRUE(cursor.take(piece));
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes.begin() + 65530));
  EXPECT_EQ(cursor.offset(), 65542u);
  EXPECT_FALSE(cursor.skip(5000));
  ASSERT_TRUE(cursor.skip(70000 - 65542 - 2));
  EXPECT_FALSE(cursor.take(std::span(piece).first(3)));
  EXPECT_TRUE(cursor.take(std::span(piece).first(2)));
  EXPECT_TRUE(cursor.atEnd());
}

}  // namespace
}  // namespace kelmora::platform
