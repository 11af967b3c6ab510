// SPDX-License-Identifier: GPL-3.0-or-later
// The layout of an archive's sectors in DOS order: by the geometry its FAT
// volume records, else by the archive's own; and the sequential file cursor.
#include "platform/disk/formats/floppy_sectors.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <optional>
#include <tuple>

#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

using Place = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>;  // cylinder, head, number

// Sectors by ID field, each 512 bytes of one byte unless given.
class FakeArchive : public FloppyArchive {
 public:
  FakeArchive(FloppyGeometry own, std::map<Place, std::vector<std::uint8_t>> sectors)
      : own_(own), sectors_(std::move(sectors)) {}
  FloppyGeometry ownGeometry() const override { return own_; }
  bool readSector(std::uint64_t cylinder, std::uint32_t head, std::uint32_t number,
                  std::span<std::uint8_t> sector) override {
    auto found = sectors_.find({cylinder, head, number});
    if (found == sectors_.end() || found->second.size() != sector.size()) return false;
    std::copy(found->second.begin(), found->second.end(), sector.begin());
    return true;
  }

 private:
  FloppyGeometry own_;
  std::map<Place, std::vector<std::uint8_t>> sectors_;
};

// A sector whose bytes tell where it lies: cylinder, head and number, repeated.
std::vector<std::uint8_t> marked(std::uint64_t cylinder, std::uint32_t head, std::uint32_t number) {
  std::vector<std::uint8_t> bytes(512);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = static_cast<std::uint8_t>(cylinder);
    bytes[i + 1] = static_cast<std::uint8_t>(head);
    bytes[i + 2] = static_cast<std::uint8_t>(number);
    bytes[i + 3] = 0xAA;
  }
  return bytes;
}

// A FAT12 boot sector of `total` sectors (1 reserved, two 1-sector FATs,
// one root sector) recording the geometry given.
std::vector<std::uint8_t> bootSector(std::uint16_t total, std::uint16_t perTrack,
                                     std::uint16_t heads) {
  std::vector<std::uint8_t> boot(512);
  boot[0] = 0xEB;
  boot[1] = 0x3C;
  boot[2] = 0x90;
  kelmora::testing::putLittle(boot, 11, 512, 2);
  boot[13] = 1;
  kelmora::testing::putLittle(boot, 14, 1, 2);
  boot[16] = 2;
  kelmora::testing::putLittle(boot, 17, 16, 2);
  kelmora::testing::putLittle(boot, 19, total, 2);
  boot[21] = 0xF0;
  kelmora::testing::putLittle(boot, 22, 1, 2);
  kelmora::testing::putLittle(boot, 24, perTrack, 2);
  kelmora::testing::putLittle(boot, 26, heads, 2);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  return boot;
}

// The sectors of `cylinders` x `heads` tracks numbered 1 to `perTrack`,
// marked with their place.
std::map<Place, std::vector<std::uint8_t>> tracks(std::uint64_t cylinders, std::uint32_t heads,
                                                  std::uint32_t perTrack) {
  std::map<Place, std::vector<std::uint8_t>> sectors;
  for (std::uint64_t c = 0; c < cylinders; ++c) {
    for (std::uint32_t h = 0; h < heads; ++h) {
      for (std::uint32_t s = 1; s <= perTrack; ++s) sectors[{c, h, s}] = marked(c, h, s);
    }
  }
  return sectors;
}

// The disk of an archive of `sectors` whose own geometry is `own`.
std::unique_ptr<ByteSource> diskOf(FloppyGeometry own,
                                   std::map<Place, std::vector<std::uint8_t>> sectors) {
  return makeFloppyDisk(std::make_unique<FakeArchive>(own, std::move(sectors)));
}

// Expects linear sector `index` of the disk to be the archive's sector at
// `place`, or unreadable.
void expectSector(ByteSource& disk, std::uint64_t index, std::optional<Place> place) {
  SCOPED_TRACE("sector " + std::to_string(index));
  std::vector<std::uint8_t> sector(512);
  ASSERT_EQ(disk.read(index * 512, sector), place.has_value());
  if (place) {
    EXPECT_EQ(sector, marked(std::get<0>(*place), std::get<1>(*place), std::get<2>(*place)));
  }
}

TEST(FloppyLayout, TheVolumesParameterBlockLaysTheSectorsOut) {
  // Three sectors a track on two heads; the archive also holds a sector 40 on
  // the first track and a track at cylinder 81, which its own geometry counts.
  auto sectors = tracks(2, 2, 3);
  sectors[{0, 0, 1}] = bootSector(12, 3, 2);
  sectors[{0, 0, 40}] = marked(0, 0, 40);
  sectors[{81, 0, 1}] = marked(81, 0, 1);
  sectors.erase({1, 1, 2});
  auto disk = diskOf({.sectorSize = 512, .sectorsPerTrack = 40, .heads = 2, .sectorCount = 82 * 80},
                     sectors);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->size(), 12u * 512);
  expectSector(*disk, 1, Place{0, 0, 2});
  expectSector(*disk, 3, Place{0, 1, 1});
  expectSector(*disk, 5, Place{0, 1, 3});
  expectSector(*disk, 6, Place{1, 0, 1});
  expectSector(*disk, 10, std::nullopt);  // cylinder 1, head 1, sector 2: not in the archive
  expectSector(*disk, 11, Place{1, 1, 3});
  // A read across sectors, starting inside one; none past the volume's end.
  std::vector<std::uint8_t> across(512);
  ASSERT_TRUE(disk->read(5 * 512 + 256, across));
  EXPECT_TRUE(std::equal(across.begin(), across.begin() + 256, marked(0, 1, 3).begin() + 256));
  EXPECT_TRUE(std::equal(across.begin() + 256, across.end(), marked(1, 0, 1).begin()));
  EXPECT_FALSE(disk->read(11 * 512 + 1, across));
}

TEST(FloppyLayout, AnEarlyFloppysMediaByteGivesItsGeometry) {
  // A 160 KB floppy of DOS 1: no parameter block, its FAT starting FEh FFh
  // FFh, eight sectors a track on one head; a ninth sector on its first
  // track and a second head's track make the archive's own geometry larger.
  auto sectors = tracks(40, 1, 8);
  sectors[{0, 0, 1}] = std::vector<std::uint8_t>(512, 0xF6);
  sectors[{0, 0, 2}][0] = 0xFE;
  sectors[{0, 0, 2}][1] = 0xFF;
  sectors[{0, 0, 2}][2] = 0xFF;
  sectors[{0, 0, 9}] = marked(0, 0, 9);
  sectors[{3, 1, 1}] = marked(3, 1, 1);
  auto disk =
      diskOf({.sectorSize = 512, .sectorsPerTrack = 9, .heads = 2, .sectorCount = 720}, sectors);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->size(), 320u * 512);
  expectSector(*disk, 8, Place{1, 0, 1});
  expectSector(*disk, 319, Place{39, 0, 8});
}

TEST(FloppyLayout, WithoutAVolumeTheArchivesOwnGeometryIsUsed) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> boot;
  };
  const Case cases[] = {
      {"no FAT boot sector", std::vector<std::uint8_t>(512, 0xE5)},
      {"a parameter block without sectors per track", bootSector(12, 0, 2)},
      {"a parameter block without heads", bootSector(12, 3, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sectors = tracks(3, 2, 4);
    sectors[{0, 0, 1}] = c.boot;
    auto disk =
        diskOf({.sectorSize = 512, .sectorsPerTrack = 4, .heads = 2, .sectorCount = 24}, sectors);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->size(), 24u * 512);
    expectSector(*disk, 5, Place{0, 1, 2});
    expectSector(*disk, 23, Place{2, 1, 4});
  }
  // An archive whose own tracks show no geometry makes no disk.
  EXPECT_EQ(diskOf({}, tracks(1, 1, 1)), nullptr);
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
  // Started or moved elsewhere, it reads from there.
  FileCursor later(file, 300);
  ASSERT_TRUE(later.take(std::span(piece).first(1)));
  EXPECT_EQ(piece[0], bytes[300]);
  later.seek(5);
  ASSERT_TRUE(later.take(std::span(piece).first(1)));
  EXPECT_EQ(piece[0], 5);
}

}  // namespace
}  // namespace kelmora::platform
