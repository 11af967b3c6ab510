// SPDX-License-Identifier: GPL-3.0-or-later
// The block-table reader of dynamic VHDs against qemu-img reading the same
// files: qemu-img's images, copies with a cleared bitmap bit, an unallocated
// block and a block placed past the file's end, and mutated copies.
#include "platform/disk/formats/vhd_block_map.h"

#include <gtest/gtest.h>

#include "platform/disk/byte_order.h"
#include "platform/shared_library.h"
#include "testing/container_fixture.h"
#include "testing/disk_format_checks.h"
#include "testing/image_bytes.h"
#include "testing/layout_comparison.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

using kelmora::testing::fileBytes;
using kelmora::testing::writeBytes;

void putBe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Where a block's table entry lies, and where its sector bitmap starts.
std::size_t tableEntry(const std::vector<std::uint8_t>& image, std::size_t block) {
  const std::size_t header = static_cast<std::size_t>(be64(image, 16));
  return static_cast<std::size_t>(be64(image, header + 16)) + 4 * block;
}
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
    ASSERT_GE(original.size(), 2048u);
  }

  fixture::TempTree work;
  std::vector<std::uint8_t> original;
};

// Each changed copy compared with what qemu-img reads of it.
TEST_F(VhdBlockMapTest, ReadsWhatQemuReads) {
  struct Case {
    const char* name;
    void (*change)(std::vector<std::uint8_t>& image);
    fixture::Agreement agreement;
  };
  const Case cases[] = {
      {"as qemu-img made it", [](std::vector<std::uint8_t>&) {}, fixture::Agreement::kSameSectors},
      {"bitmap bits of the boot sector and the FAT cleared",
       [](std::vector<std::uint8_t>& image) {
         // Disk sectors 2048 (the partition's boot sector) and 2050-2055.
         const std::size_t bitmap = blockStart(image, 0);
         image[bitmap + 2048 / 8] = 0x5f;
       },
       fixture::Agreement::kSameSectors},
      {"first block unallocated",
       [](std::vector<std::uint8_t>& image) { putBe32(image, tableEntry(image, 0), 0xffffffff); },
       fixture::Agreement::kSameSectors},
      {"second block past the file's end",
       [](std::vector<std::uint8_t>& image) { putBe32(image, tableEntry(image, 1), 0x00800000); },
       fixture::Agreement::kBothRefuse},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> image = original;
    row.change(image);
    const std::string path = work.path("changed.vhd");
    writeBytes(path, image);
    fixture::ComparisonOutcome outcome = fixture::compareWithQemu(path, "vpc", "VHD");
    EXPECT_EQ(outcome.agreement, row.agreement) << outcome.detail;
  }
}

// A dynamic VHD the reader finds invalid is refused by name, never handed to
// libvhdi (which spends minutes on a block size that is not a power of two).
TEST_F(VhdBlockMapTest, InvalidDynamicDisksAreRefusedByName) {
  const auto header = static_cast<std::size_t>(be64(original, 16));
  static std::size_t headerAt = 0;
  headerAt = header;
  const fixture::DamageCase cases[] = {
      {"block size not a power of two",
       [](std::vector<std::uint8_t>& image) { putBe32(image, headerAt + 32, 3000); },
       "d.vhd is a VHD image whose block size is not valid"},
      {"block table shorter than the disk",
       [](std::vector<std::uint8_t>& image) { putBe32(image, headerAt + 28, 1); },
       "d.vhd is a VHD image whose block table does not cover its disk"},
      {"a block cut short by the end of the file",
       [](std::vector<std::uint8_t>& image) {
         const std::vector<std::uint8_t> footer(image.end() - 512, image.end());
         image.resize(blockStart(image, 0) + 4096);
         image.insert(image.end(), footer.begin(), footer.end());
       },
       "d.vhd is a VHD image that is truncated: a block lies beyond the end of the file"},
      {"footer copy differing from the footer",
       [](std::vector<std::uint8_t>& image) { image[40] ^= 1; },
       "d.vhd is a VHD image whose two footers differ"},
      {"dynamic header missing", [](std::vector<std::uint8_t>& image) { image[headerAt] = 'X'; },
       "d.vhd is a VHD image that is damaged or truncated: its header, footer or block table "
       "cannot be read"},
  };
  const ScopedLibraryMissing noLibrary(Library::kVhdi);
  fixture::expectDamageRefused(original, "d.vhd", "VHD", cases);
}

TEST_F(VhdBlockMapTest, MutatedFootersHeadersTablesAndTruncationsNeverReadOtherSectors) {
  const std::uint64_t header = be64(original, 16);
  const std::uint64_t table = be64(original, static_cast<std::size_t>(header) + 16);
  const std::vector<fixture::MutationRange> ranges = {
      {"footer copy", 0, 512},
      {"dynamic header", header, 1024},
      {"block table", table, 16},
      {"first block's bitmap", blockStart(original, 0), 512},
  };
  fixture::expectMutationsAgreeWithQemu(work.path("disk.vhd"), "vpc", "VHD", ranges, 40, 3);
}

// Fixed disks stay with libvhdi; a dynamic one needs no library.
TEST_F(VhdBlockMapTest, OnlyOtherLayoutsNeedTheLibrary) {
  ASSERT_EQ(fixture::runTool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                              "subformat=fixed", work.path("disk.img"), work.path("fixed.vhd")}),
            "");
  const ScopedLibraryMissing noLibrary(Library::kVhdi);
  DiskOpening dynamic = fixture::openBytes(original, "d.vhd");
  ASSERT_NE(dynamic.disk, nullptr) << dynamic.error;
  DiskOpening fixed = fixture::openBytes(fileBytes(work.path("fixed.vhd")), "f.vhd");
  EXPECT_EQ(fixed.disk, nullptr);
  EXPECT_EQ(fixed.error, libraryMissing("f.vhd is a VHD image", Library::kVhdi));
}

}  // namespace
}  // namespace kelmora::platform
