// SPDX-License-Identifier: GPL-3.0-or-later
// The grain-table reader of sparse VMDKs against libvmdk reading the same
// files: qemu-img's image, and copies with changed grain entries and a
// missing grain table.
#include "platform/disk/formats/vmdk_grain_map.h"

#include <gtest/gtest.h>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/libyal_disk.h"
#include "platform/disk/formats/vmdk_image.h"
#include "testing/container_fixture.h"
#include "testing/disk_format_checks.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

// Where the entry of a grain lies in its grain table, and where the entry of
// a grain table lies in the directory (qemu-img's 512 entries a table).
std::size_t directoryEntry(const std::vector<std::uint8_t>& image, std::size_t table) {
  // Byte 56 of the header holds the directory's position as a 64-bit count of 512-byte sectors;
  // its entries are four bytes each, so table 1's lies 4 bytes after table 0's.
  return static_cast<std::size_t>(le64(image, 56)) * 512 + 4 * table;
}
std::size_t grainEntry(const std::vector<std::uint8_t>& image, std::size_t grain) {
  // A directory entry is the sector number of a grain table. Grain 16 falls in table 0 at byte 64
  // of the table; grain 600 would fall in table 1, slot 88, at byte 352. The table has to be
  // present: a zero entry would give an offset inside the header.
  const std::size_t table =
      static_cast<std::size_t>(le32(image, directoryEntry(image, grain / 512)));
  return table * 512 + 4 * (grain % 512);
}

// Gives each test a fresh sparse image on disk and the same bytes in memory, where they can be
// changed field by field.
class VmdkGrainMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here, like a failed assertion below, also keeps the test body from running.
    if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    ASSERT_EQ(fixture::convertSmallDisk(work, "disk.vmdk",
                                        {"-O", "vmdk", "-o", "subformat=monolithicSparse"}),
              "");
    original = fixture::fileBytes(work.path("disk.vmdk"));
    // Long enough for the header fields read at fixed offsets and for the 512-byte copy the second
    // test cuts.
    ASSERT_GE(original.size(), 4096u);
  }

  fixture::TempTree work;
  std::vector<std::uint8_t> original;
};

// Both readers get the same altered bytes, so libvmdk's answer is the expected one and no row
// states its own. The entry 0x00800000 is a sector number: times 512 it is 4 GiB, far beyond this
// small file.
TEST_F(VmdkGrainMapTest, ReadsWhatLibvmdkReads) {
  struct Case {
    const char* name;
    void (*change)(std::vector<std::uint8_t>& image);
  };
  // Grain 16 (64 KiB grains) holds the partition's boot sector, at 1 MiB.
  const Case cases[] = {
      {"as qemu-img made it", [](std::vector<std::uint8_t>&) {}},
      {"boot sector's grain sparse",
       [](std::vector<std::uint8_t>& image) { putLe32(image, grainEntry(image, 16), 0); }},
      {"boot sector's grain a zeroed-grain entry",
       [](std::vector<std::uint8_t>& image) { putLe32(image, grainEntry(image, 16), 1); }},
      {"boot sector's grain past the file's end",
       [](std::vector<std::uint8_t>& image) { putLe32(image, grainEntry(image, 16), 0x00800000); }},
      {"first grain table missing",
       [](std::vector<std::uint8_t>& image) { putLe32(image, directoryEntry(image, 0), 0); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Each row starts from the untouched image, so that changes do not add up from row to row.
    std::vector<std::uint8_t> image = original;
    row.change(image);
    // The same name as made, which the embedded descriptor gives its extent.
    fixture::writeBytes(work.path("disk.vmdk"), image);

    DiskContext context;
    context.path = work.path("disk.vmdk");
    DiskOpening opening = openVmdk(std::make_unique<MemoryByteSource>(image), context);
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    auto* disk = dynamic_cast<LibyalDisk*>(opening.disk.get());
    ASSERT_NE(disk, nullptr);
    std::unique_ptr<ByteSource> bytes = std::make_unique<MemoryByteSource>(image);
    std::unique_ptr<ByteSource> map = openVmdkGrainMap(bytes, disk->size(), disk->libraryReads());
    ASSERT_NE(map, nullptr);
    fixture::expectSameReads(*map, disk->libraryReads(), 65536);
  }
}

// Each row departs from the supported layout in one respect, and the reader has to decline it
// rather than guess.
TEST_F(VmdkGrainMapTest, LeavesOtherLayoutsToTheLibrary) {
  ASSERT_EQ(fixture::runTool({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o",
                              "subformat=streamOptimized", work.path("disk.img"),
                              work.path("stream.vmdk")}),
            "");
  // The header states the disk's size in sectors at byte 12. Rows that pass this value agree with
  // the header, so a refusal comes from their own change.
  const std::uint64_t diskSize = le64(original, 12) * 512;
  std::vector<std::uint8_t> oddGrains = original;
  // Overwrites the low half of the grain size at byte 20; 100 is 64 + 32 + 4, so no shift can
  // stand for it.
  putLe32(oddGrains, 20, 100);
  std::vector<std::uint8_t> farDirectory = original;
  // Moves the directory to sector 0x00800000, at least 4 GiB into the file.
  putLe32(farDirectory, 56, 0x00800000);
  MemoryByteSource library{std::vector<std::uint8_t>(static_cast<std::size_t>(diskSize))};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> image;
    std::uint64_t diskSize;
  };
  const Case cases[] = {
      {"stream-optimized (compressed grains)", fixture::fileBytes(work.path("stream.vmdk")),
       diskSize},
      {"disk size other than the header's", original, diskSize + 512},
      {"grain size not a power of two", oddGrains, diskSize},
      {"grain directory past the file's end", farDirectory, diskSize},
      {"truncated to its header", {original.begin(), original.begin() + 512}, diskSize},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<ByteSource> bytes = std::make_unique<MemoryByteSource>(row.image);
    EXPECT_EQ(openVmdkGrainMap(bytes, row.diskSize, library), nullptr);
    // A refusal must leave the source with the caller: openVmdk goes on to use the same file for
    // libvmdk.
    EXPECT_NE(bytes, nullptr);
  }
}

}  // namespace
}  // namespace kelmora::platform
