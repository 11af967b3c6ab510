// SPDX-License-Identifier: GPL-3.0-or-later
// MBR partition tables: sfdisk-made tables with primary and logical
// partitions, and broken tables built in memory.
#include "platform/disk/partition_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fat_image_fixture.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {

// Checks the partition reader against a table written by sfdisk and against small broken disks
// built in memory, and the two FAT type tests over all 256 type values. Disk puts entries into
// blank sectors through chained calls, and its table() runs the reader over the result. PrintTo
// stands outside the unnamed namespace so that googletest finds it through Partition's own
// namespace when a comparison fails; it prints the type as an int because a std::uint8_t would
// come out as a character.
void PrintTo(const Partition& p, std::ostream* out) {
  *out << "#" << p.number << " type " << int{p.type} << " at " << p.firstSector << " +"
       << p.sectorCount;
}

namespace {

namespace fs = std::filesystem;

// The expected sectors are absolute, although on disk a logical partition is stored relative to
// its boot record, so the test covers that addition. The numbers go from 3 to 5 because the fourth
// primary entry is unused and logical partitions start at 5.
TEST(PartitionTable, PrimaryAndLogicalPartitionsFromSfdisk) {
  const kelmora::testing::TempTree tree;
  std::string image = tree.path("disk.img");
  ASSERT_EQ(kelmora::testing::makePartitionedImage(image, 64,
                                                   "start=2048, size=4096, type=1, bootable\n"
                                                   "start=8192, size=8192, type=e\n"
                                                   "start=16384, size=100000, type=f\n"
                                                   "start=18432, size=20480, type=6\n"
                                                   "start=40960, size=30000, type=b\n"),
            "");
  ByteSourceOpening opening = openFileByteSource(image);
  ASSERT_NE(opening.source, nullptr) << opening.error;
  auto partitions = readPartitionTable(*opening.source);
  ASSERT_TRUE(partitions.has_value());
  EXPECT_EQ(*partitions, (std::vector<Partition>{
                             {1, 0x01, 2048, 4096},
                             {2, 0x0E, 8192, 8192},
                             {3, 0x0F, 16384, 100000},
                             {5, 0x06, 18432, 20480},
                             {6, 0x0B, 40960, 30000},
                         }));
}

// Sector-sized pieces of a disk built in memory.
class Disk {
 public:
  // The bytes start as zero, so a sector has no signature and its entries are unused until entry()
  // is called for it.
  explicit Disk(std::size_t sectors) : bytes_(sectors * 512) {}
  // Table entry `slot` of the table in `sector`, and that sector's signature.
  Disk& entry(std::size_t sector, int slot, std::uint8_t flag, std::uint8_t type,
              std::uint32_t first, std::uint32_t count) {
    // Entries are 16 bytes long from offset 446, so slot must be 0 to 3: slot 3 ends at 510, where
    // the signature begins. The cylinder, head and sector bytes stay zero, as the reader does not
    // look at them.
    std::uint8_t* e = &bytes_[sector * 512 + 446 + 16 * slot];
    e[0] = flag;
    e[4] = type;
    for (int i = 0; i < 4; ++i) {
      // Little-endian: 0xFFFFFFF0 is stored as F0 FF FF FF.
      e[8 + i] = (first >> (8 * i)) & 0xFF;
      e[12 + i] = (count >> (8 * i)) & 0xFF;
    }
    bytes_[sector * 512 + 510] = 0x55;
    bytes_[sector * 512 + 511] = 0xAA;
    return *this;
  }
  // Takes an offset into the whole disk. To spoil a signature it must follow entry(), which writes
  // the signature each time.
  Disk& byte(std::size_t at, std::uint8_t value) {
    bytes_[at] = value;
    return *this;
  }
  std::optional<std::vector<Partition>> table() const {
    MemoryByteSource source(bytes_);
    return readPartitionTable(source);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// One bad boot flag in any slot rejects the whole table, even if the other entries are blank. A
// valid table with nothing in use is a different result: an empty list, not nullopt.
TEST(PartitionTable, NoTableWithoutSignatureOrWithBadBootFlags) {
  EXPECT_FALSE(Disk(4).table().has_value()) << "blank sector";
  EXPECT_FALSE(Disk(4).entry(0, 0, 0x00, 0x06, 1, 2).byte(511, 0).table().has_value());
  EXPECT_FALSE(Disk(4).entry(0, 1, 0x81, 0x06, 1, 2).table().has_value());
  MemoryByteSource empty({});
  EXPECT_FALSE(readPartitionTable(empty).has_value()) << "empty image";
  EXPECT_EQ(Disk(4).entry(0, 0, 0x80, 0x06, 1, 2).entry(0, 2, 0x00, 0x00, 0, 0).table(),
            (std::vector<Partition>{{1, 0x06, 1, 2}}));
  EXPECT_EQ(Disk(4).entry(0, 3, 0x00, 0x06, 1, 0).table(), std::vector<Partition>{})
      << "entries of no sectors are unused";
}

// In the first disk the logical partition lies at 1 + 1 = 2, and the link of 0 leads back to
// record 1 + 0 = 1, already visited, so the walk stops. In the second, 1 + 0xFFFFFFF0 is summed in
// 64 bits and does not wrap to a low sector; the read fails instead. What was found before the
// break is kept, and the extended entry itself is listed even when it points past the end.
TEST(PartitionTable, BrokenLogicalChainsEnd) {
  // The extended partition at sector 1; its first record links back to itself.
  EXPECT_EQ(Disk(8)
                .entry(0, 0, 0, 0x05, 1, 7)
                .entry(1, 0, 0, 0x06, 1, 2)
                .entry(1, 1, 0, 0x05, 0, 7)
                .table(),
            (std::vector<Partition>{{1, 0x05, 1, 7}, {5, 0x06, 2, 2}}));
  // A link past the end of the image.
  EXPECT_EQ(Disk(8)
                .entry(0, 0, 0, 0x0F, 1, 7)
                .entry(1, 0, 0, 0x0C, 1, 2)
                .entry(1, 1, 0, 0x05, 0xFFFFFFF0, 7)
                .table(),
            (std::vector<Partition>{{1, 0x0F, 1, 7}, {5, 0x0C, 2, 2}}));
  // An extended partition starting past the end holds nothing.
  EXPECT_EQ(Disk(2).entry(0, 0, 0, 0x05, 100, 7).table(),
            (std::vector<Partition>{{1, 0x05, 100, 7}}));
}

TEST(PartitionTable, FatTypes) {
  // The counter is an int because a std::uint8_t could never reach 256 to end the loop.
  for (int type = 0; type < 256; ++type) {
    bool fat = type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C ||
               type == 0x0E || type == 0x11 || type == 0x14 || type == 0x16 || type == 0x1B ||
               type == 0x1C || type == 0x1E;
    EXPECT_EQ(isFatPartitionType(static_cast<std::uint8_t>(type)), fat) << type;
  }
}

// Bit 10h alone is not enough: 1Fh has it, but without it becomes 0Fh, an extended type and not a
// FAT one.
TEST(PartitionTable, HiddenFatTypes) {
  for (int type = 0; type < 256; ++type) {
    const bool hidden = type == 0x11 || type == 0x14 || type == 0x16 || type == 0x1B ||
                        type == 0x1C || type == 0x1E;
    EXPECT_EQ(isHiddenFatPartitionType(static_cast<std::uint8_t>(type)), hidden) << type;
  }
}

}  // namespace
}  // namespace kelmora::platform
