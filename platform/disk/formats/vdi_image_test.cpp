// SPDX-License-Identifier: GPL-3.0-or-later
// The VDI reader against images qemu-img makes from a raw FAT floppy: the
// disk's bytes are the raw image's, and damaged headers and maps are refused.
#include "platform/disk/formats/vdi_image.h"

#include <gtest/gtest.h>

#include "platform/disk/byte_order.h"
#include "testing/disk_format_checks.h"
#include "testing/fat_image_fixture.h"
#include "testing/image_bytes.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::fileBytes;
using kelmora::testing::putLittle;

// The images are made once for the suite and shared; tests damage copies in memory and leave the
// files alone, so their order doesn't matter.
class VdiImageTest : public ::testing::Test {
 protected:
  // Runs qemu-img, so the tool must be installed. An ASSERT that fails here returns at once and
  // leaves the later images unmade.
  static void SetUpTestSuite() {
    scratch_ = new kelmora::testing::TempTree();
    const kelmora::testing::Stamp stamp{1991, 11, 11, 5, 0, 0};
    ASSERT_EQ(kelmora::testing::makeFloppyImage(scratch_->path("raw.img"),
                                                {{"COMMAND.COM", 47845, stamp, 0x20},
                                                 {"DOS", 0, stamp, 0x10},
                                                 {"DOS/SYS.COM", 13440, stamp, 0x20}}),
              "");
    ASSERT_EQ(kelmora::testing::runTool({"qemu-img", "convert", "-O", "vdi",
                                         scratch_->path("raw.img"), scratch_->path("dynamic.vdi")}),
              "");
    // `static=on` makes qemu-img allocate every block up front, which gives the fixed type;
    // without it the image is dynamic.
    ASSERT_EQ(kelmora::testing::runTool({"qemu-img", "convert", "-O", "vdi", "-o", "static=on",
                                         scratch_->path("raw.img"), scratch_->path("static.vdi")}),
              "");
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  // Takes the bytes by value, so a caller that passes a named vector keeps its own copy. The name
  // given here is the one the expected messages start with.
  static DiskOpening open(std::vector<std::uint8_t> bytes) {
    return kelmora::testing::openBytes(std::move(bytes), "disk.vdi");
  }

  static kelmora::testing::TempTree* scratch_;
};

kelmora::testing::TempTree* VdiImageTest::scratch_ = nullptr;

TEST_F(VdiImageTest, FixedAndDynamicImagesHoldTheRawDisk) {
  const std::vector<std::uint8_t> raw = fileBytes(scratch_->path("raw.img"));
  for (const char* name : {"dynamic.vdi", "static.vdi"}) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> bytes = fileBytes(scratch_->path(name));
    // recogniseVdi takes a non-const reference, which cannot bind to a temporary object; the one
    // behind the pointer lives until the statement ends.
    EXPECT_TRUE(recogniseVdi(*std::make_unique<MemoryByteSource>(bytes)));
    DiskOpening opening = open(bytes);
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    EXPECT_EQ(opening.format, "VDI");
    EXPECT_EQ(opening.disk->size(), raw.size());
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print the contents of the image.
    EXPECT_TRUE(kelmora::testing::readWholeDisk(*opening.disk) == raw);
    // Reads across a block boundary and past the end of the disk.
    std::vector<std::uint8_t> across(1024);
    // The blocks are 1 MiB, so the first 512 bytes come from block 0 and the last 512 from block
    // 1; in the dynamic image the second half is not stored at all.
    ASSERT_TRUE(opening.disk->read(1024 * 1024 - 512, across));
    EXPECT_TRUE(std::equal(across.begin(), across.end(), raw.begin() + 1024 * 1024 - 512));
    // Half of this range is still on the disk, yet the read must fail as a whole.
    EXPECT_FALSE(opening.disk->read(raw.size() - 512, across));
  }
}

TEST_F(VdiImageTest, UnallocatedBlocksReadAsZeros) {
  // qemu-img leaves the second 1 MiB block, all zeros on the floppy, unallocated.
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("dynamic.vdi"));
  const std::uint32_t mapAt = le32(bytes, 0x154);
  // Map entries take 4 bytes, so this is the entry of block 1. If qemu-img had stored that block,
  // the test would not cover the free marker.
  ASSERT_EQ(le32(bytes, mapAt + 4), 0xFFFFFFFFu);
  // Mark the first block as written with zeros too: the whole disk reads as zeros.
  putLittle(bytes, mapAt, 0xFFFFFFFE, 4);
  DiskOpening opening = open(bytes);
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  // Block 0 still has its data in the file, so a reader that ignored the marker would return the
  // FAT floppy's first bytes here.
  std::vector<std::uint8_t> all = kelmora::testing::readWholeDisk(*opening.disk);
  EXPECT_EQ(std::count(all.begin(), all.end(), 0), static_cast<std::ptrdiff_t>(all.size()));
}

TEST_F(VdiImageTest, DamagedHeadersAndMapsAreRefusedByName) {
  const std::vector<std::uint8_t> good = fileBytes(scratch_->path("dynamic.vdi"));
  // Each edit has to pass the checks that come before the one it aims at. Cutting to 0x202 keeps
  // the 456 header bytes that are read, so the map's range fails and not the header; a count of
  // 0x40000000 covers the disk, but its 4 GiB map does not fit the file; entry 7 is refused
  // because only 1 block is allocated.
  const kelmora::testing::DamageCase cases[] = {
      {"header cut short", [](std::vector<std::uint8_t>& b) { b.resize(0x100); },
       "disk.vdi is a VDI image whose header is cut short"},
      {"header size too small", [](std::vector<std::uint8_t>& b) { putLittle(b, 0x48, 0x40, 4); },
       "disk.vdi is a VDI image whose header is cut short"},
      {"old header version", [](std::vector<std::uint8_t>& b) { putLittle(b, 0x44, 2, 4); },
       "disk.vdi is a VDI image of header version 0.2, which is not supported"},
      {"unknown type", [](std::vector<std::uint8_t>& b) { putLittle(b, 0x4C, 9, 4); },
       "disk.vdi is a VDI image of unknown type 9"},
      {"block size not a power of two",
       [](std::vector<std::uint8_t>& b) { putLittle(b, 0x178, 1000000, 4); },
       "disk.vdi is a VDI image whose block size 1000000 is not valid"},
      {"map shorter than the disk", [](std::vector<std::uint8_t>& b) { putLittle(b, 0x180, 1, 4); },
       "disk.vdi is a VDI image whose block map does not cover the disk's size"},
      {"map past the end of the file",
       [](std::vector<std::uint8_t>& b) { putLittle(b, 0x180, 0x40000000, 4); },
       "disk.vdi is a VDI image whose block map lies beyond the end of the file"},
      {"file ends inside the map", [](std::vector<std::uint8_t>& b) { b.resize(0x202); },
       "disk.vdi is a VDI image whose block map lies beyond the end of the file"},
      {"map entry beyond the allocated blocks",
       [](std::vector<std::uint8_t>& b) { putLittle(b, le32(b, 0x154) + 4, 7, 4); },
       "disk.vdi is a VDI image whose block map is damaged: block 1 is stored as number 7 of 1"},
  };
  kelmora::testing::expectDamageRefused(good, "disk.vdi", "VDI", cases);
}

TEST_F(VdiImageTest, DifferencingImageNamesItsParent) {
  // A snapshot made by hand: type 4 with the parent's UUID in the linkage field.
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("dynamic.vdi"));
  // Only the type and the UUID change. The type is checked before the block fields, so the rest of
  // the image may stay that of a dynamic disk.
  putLittle(bytes, 0x4C, 4, 4);
  // The first three fields are stored with their low byte first: 2f ae 85 a7 reads as a785ae2f, bb
  // 0d as 0dbb and b0 4c as 4cb0. The last eight bytes are printed in the order they are stored.
  const std::uint8_t parent[16] = {0x2f, 0xae, 0x85, 0xa7, 0xbb, 0x0d, 0xb0, 0x4c,
                                   0x80, 0xcb, 0x22, 0xe5, 0xae, 0x87, 0xdf, 0x92};
  std::copy(std::begin(parent), std::end(parent), bytes.begin() + 0x1A8);
  DiskOpening opening = open(bytes);
  EXPECT_EQ(opening.disk, nullptr);
  EXPECT_EQ(opening.error,
            "disk.vdi is a VDI image that holds only the changes to another disk (a snapshot); its "
            "parent is the disk with UUID a785ae2f-0dbb-4cb0-80cb-22e5ae87df92, which must be "
            "named instead");
}

TEST_F(VdiImageTest, BlockCutOffTheFileIsUnreadableLater) {
  std::vector<std::uint8_t> bytes = fileBytes(scratch_->path("dynamic.vdi"));
  // Keeps the header, the map and the first 4096 bytes from the data offset on. Opening still
  // succeeds, because only the map has to lie inside the file.
  bytes.resize(le32(bytes, 0x158) + 4096);
  DiskOpening opening = open(bytes);
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  std::vector<std::uint8_t> sector(512);
  EXPECT_TRUE(opening.disk->read(0, sector));
  // Offset 8192 is in the same block as the read that worked, but past the cut, so failure depends
  // on the bytes asked for and not on the block.
  EXPECT_FALSE(opening.disk->read(8192, sector));
  // The unallocated second block has no bytes in the file and still reads.
  EXPECT_TRUE(opening.disk->read(1024 * 1024, sector));
}

}  // namespace
}  // namespace kelmora::platform
