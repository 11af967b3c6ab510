// SPDX-License-Identifier: GPL-3.0-or-later
// The block-table reader of dynamic VHDs against libvhdi reading the same
// files: qemu-img's images, and copies with a cleared bitmap bit, an
// unallocated block and a block placed past the file's end.
#include "platform/disk/formats/vhd_block_map.h"

#include <gtest/gtest.h>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/libyal_disk.h"
#include "platform/disk/formats/vhdi_image.h"
#include "testing/container_fixture.h"
#include "testing/disk_format_checks.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

using kelmora::testing::fileBytes;
using kelmora::testing::writeBytes;

// Stores the highest byte first, as VHD fields are kept: 0x00800000 becomes 00 80 00 00. It
// overwrites four bytes in place, so `at + 4` must not pass the end of `bytes`.
void putBe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Where a block's table entry lies, and where its sector bitmap starts.
std::size_t tableEntry(const std::vector<std::uint8_t>& image, std::size_t block) {
  // The footer copy at the file's start holds the header's offset at byte 16, and the header holds
  // the table's offset at its own byte 16. With the header at 512 and the table at 1536, block 1's
  // entry is at 1536 + 4 = 1540.
  const std::size_t header = static_cast<std::size_t>(be64(image, 16));
  return static_cast<std::size_t>(be64(image, header + 16)) + 4 * block;
}
// A table entry counts 512-byte sectors, hence the factor. The result means something only for an
// allocated block, as 0xffffffff marks one that has no place in the file.
std::size_t blockStart(const std::vector<std::uint8_t>& image, std::size_t block) {
  return static_cast<std::size_t>(be32(image, tableEntry(image, block))) * 512;
}

class VhdBlockMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    ASSERT_EQ(fixture::convertSmallDisk(work, "disk.vhd", {"-O", "vpc", "-o", "subformat=dynamic"}),
              "");
    original = fileBytes(work.path("disk.vhd"));
    // The tests read and patch footer and header fields by fixed offsets without further checks,
    // so a shorter file must stop here.
    ASSERT_GE(original.size(), 2048u);
  }

  fixture::TempTree work;
  // The unchanged dynamic image; tests patch copies of it.
  std::vector<std::uint8_t> original;
};

TEST_F(VhdBlockMapTest, ReadsWhatLibvhdiReads) {
  struct Case {
    const char* name;
    void (*change)(std::vector<std::uint8_t>& image);
  };
  const Case cases[] = {
      {"as qemu-img made it", [](std::vector<std::uint8_t>&) {}},
      {"bitmap bits of the boot sector and the FAT cleared",
       [](std::vector<std::uint8_t>& image) {
         // Disk sectors 2048 (the partition's boot sector) and 2050-2055.
         const std::size_t bitmap = blockStart(image, 0);
         // 0x5f is 0101 1111 and the highest bit stands for the lowest sector, so in byte 256 of
         // the bitmap the bits of sectors 2048 and 2050 are clear and the other six set.
         image[bitmap + 2048 / 8] = 0x5f;
       }},
      {"first block unallocated",
       [](std::vector<std::uint8_t>& image) { putBe32(image, tableEntry(image, 0), 0xffffffff); }},
      {"second block past the file's end",
       [](std::vector<std::uint8_t>& image) { putBe32(image, tableEntry(image, 1), 0x00800000); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Each row starts from the unchanged image, so that changes do not add up.
    std::vector<std::uint8_t> image = original;
    row.change(image);
    const std::string path = work.path("changed.vhd");
    writeBytes(path, image);

    // libvhdi's own reads of the disk, from the drive's opening of the file.
    DiskOpening opening =
        openVhd(std::make_unique<MemoryByteSource>(image),
                DiskContext{.path = path, .depth = 0, .entry = "", .inMemory = false});
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    auto* disk = dynamic_cast<LibyalDisk*>(opening.disk.get());
    ASSERT_NE(disk, nullptr);
    // The first source was moved into `openVhd`, so the block map gets its own over the same
    // bytes.
    std::unique_ptr<ByteSource> bytes = std::make_unique<MemoryByteSource>(image);
    std::unique_ptr<ByteSource> map = openVhdBlockMap(bytes, disk->size());
    ASSERT_NE(map, nullptr);
    fixture::expectSameReads(*map, disk->libraryReads(), 2 * 1024 * 1024);
  }
}

TEST_F(VhdBlockMapTest, LeavesOtherLayoutsToTheLibrary) {
  ASSERT_EQ(fixture::runTool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                              "subformat=fixed", work.path("disk.img"), work.path("fixed.vhd")}),
            "");
  // Byte 48 of the footer copy holds the disk's size in bytes.
  const std::uint64_t diskSize = be64(original, 48);
  std::vector<std::uint8_t> smallBlocks = original;
  const std::size_t header = static_cast<std::size_t>(be64(smallBlocks, 16));
  // Header byte 32 is the block size; 3000 lies between the powers 2048 and 4096.
  putBe32(smallBlocks, header + 32, 3000);
  std::vector<std::uint8_t> shortTable = original;
  // Header byte 28 is the number of table entries; a single one maps only block 0.
  putBe32(shortTable, header + 28, 1);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> image;
    std::uint64_t diskSize;
  };
  const Case cases[] = {
      {"fixed VHD", fileBytes(work.path("fixed.vhd")), diskSize},
      {"disk size other than the footer's", original, diskSize + 512},
      {"block size not a power of two", smallBlocks, diskSize},
      {"block table shorter than the disk", shortTable, diskSize},
      {"truncated to its header", {original.begin(), original.begin() + 1536}, diskSize},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<ByteSource> bytes = std::make_unique<MemoryByteSource>(row.image);
    EXPECT_EQ(openVhdBlockMap(bytes, row.diskSize), nullptr);
    // A refusal must leave the source with the caller, who still needs it to try libvhdi.
    EXPECT_NE(bytes, nullptr);
  }
}

}  // namespace
}  // namespace kelmora::platform
