// SPDX-License-Identifier: GPL-3.0-or-later
// The grain-table reader of sparse VMDKs against qemu-img reading the same
// files: qemu-img's image, copies with changed grain entries and a missing
// grain table, and mutated copies.
#include "platform/disk/formats/vmdk_grain_map.h"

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

// Where the entry of a grain lies in its grain table, and where the entry of
// a grain table lies in the directory (qemu-img's 512 entries a table).
std::size_t directoryEntry(const std::vector<std::uint8_t>& image, std::size_t table) {
  return static_cast<std::size_t>(le64(image, 56)) * 512 + 4 * table;
}
std::size_t grainEntry(const std::vector<std::uint8_t>& image, std::size_t grain) {
  const std::size_t table =
      static_cast<std::size_t>(le32(image, directoryEntry(image, grain / 512)));
  return table * 512 + 4 * (grain % 512);
}

class VmdkGrainMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    ASSERT_EQ(fixture::convertSmallDisk(work, "disk.vmdk",
                                        {"-O", "vmdk", "-o", "subformat=monolithicSparse"}),
              "");
    original = fixture::fileBytes(work.path("disk.vmdk"));
    ASSERT_GE(original.size(), 4096u);
  }

  fixture::TempTree work;
  std::vector<std::uint8_t> original;
};

// Each changed copy compared with what qemu-img reads of it; where libvmdk
// refuses a grain qemu reads (one starting inside another, one cut short, a
// zeroed-grain entry without the flag), the reader refuses it too.
TEST_F(VmdkGrainMapTest, ReadsWhatQemuReads) {
  struct Case {
    const char* name;
    void (*change)(std::vector<std::uint8_t>& image);
    fixture::Agreement agreement;
  };
  // Grain 16 (64 KiB grains) holds the partition's boot sector, at 1 MiB.
  const Case cases[] = {
      {"as qemu-img made it", [](std::vector<std::uint8_t>&) {}, fixture::Agreement::kSameSectors},
      {"boot sector's grain sparse",
       [](std::vector<std::uint8_t>& image) { putLe32(image, grainEntry(image, 16), 0); },
       fixture::Agreement::kSameSectors},
      {"first grain table missing",
       [](std::vector<std::uint8_t>& image) { putLe32(image, directoryEntry(image, 0), 0); },
       fixture::Agreement::kSameSectors},
      {"boot sector's grain a zeroed-grain entry without the flag",
       [](std::vector<std::uint8_t>& image) { putLe32(image, grainEntry(image, 16), 1); },
       fixture::Agreement::kReaderStricter},
      {"boot sector's grain past the file's end",
       [](std::vector<std::uint8_t>& image) { putLe32(image, grainEntry(image, 16), 0x00800000); },
       fixture::Agreement::kReaderStricter},
      {"boot sector's grain starting inside another",
       [](std::vector<std::uint8_t>& image) {
         putLe32(image, grainEntry(image, 16), le32(image, grainEntry(image, 16)) + 8);
       },
       fixture::Agreement::kReaderStricter},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> image = original;
    row.change(image);
    const std::string path = work.path("changed.vmdk");
    fixture::writeBytes(path, image);
    fixture::ComparisonOutcome outcome = fixture::compareWithQemu(path, "vmdk", "VMDK");
    EXPECT_EQ(outcome.agreement, row.agreement) << outcome.detail;
  }
}

TEST_F(VmdkGrainMapTest, InvalidSparseDisksAreRefusedByName) {
  const fixture::DamageCase cases[] = {
      {"grain size not a power of two",
       [](std::vector<std::uint8_t>& image) { putLe32(image, 20, 100); },
       "d.vmdk is a VMDK image whose grain size is not valid"},
      {"grain tables over 512 entries",
       [](std::vector<std::uint8_t>& image) { putLe32(image, 44, 4096); },
       "d.vmdk is a VMDK image whose grain table size is not valid"},
      {"grain directory past the file's end",
       [](std::vector<std::uint8_t>& image) { putLe32(image, 56, 0x00800000); },
       "d.vmdk is a VMDK image whose grain directory lies beyond the end of the file"},
      {"truncated before its first grain",
       [](std::vector<std::uint8_t>& image) {
         image.resize(static_cast<std::size_t>(le64(image, 64)) * 512 - 512);
       },
       "d.vmdk is a VMDK image that is truncated before its first grain"},
  };
  const ScopedLibraryMissing noLibrary(Library::kVmdk);
  fixture::expectDamageRefused(original, "d.vmdk", "VMDK", cases);
}

TEST_F(VmdkGrainMapTest, MutatedHeadersTablesAndTruncationsNeverReadOtherSectors) {
  const std::uint64_t directory = le64(original, 56) * 512;
  const std::uint64_t table =
      std::uint64_t{le32(original, static_cast<std::size_t>(directory))} * 512;
  const std::vector<fixture::MutationRange> ranges = {
      {"header", 0, 80},
      {"grain directory", directory, 8},
      {"grain table", table, 128},
  };
  fixture::expectMutationsAgreeWithQemu(work.path("disk.vmdk"), "vmdk", "VMDK", ranges, 40, 9);
}

// Stream-optimised disks stay with libvmdk; a plain sparse one needs no
// library.
TEST_F(VmdkGrainMapTest, OnlyOtherLayoutsNeedTheLibrary) {
  ASSERT_EQ(fixture::runTool({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o",
                              "subformat=streamOptimized", work.path("disk.img"),
                              work.path("stream.vmdk")}),
            "");
  const ScopedLibraryMissing noLibrary(Library::kVmdk);
  DiskOpening sparse = fixture::openBytes(original, "d.vmdk");
  ASSERT_NE(sparse.disk, nullptr) << sparse.error;
  EXPECT_EQ(fixture::readWholeDisk(*sparse.disk), fixture::fileBytes(work.path("disk.img")));
  DiskOpening stream = fixture::openBytes(fixture::fileBytes(work.path("stream.vmdk")), "s.vmdk");
  EXPECT_EQ(stream.disk, nullptr);
  EXPECT_EQ(stream.error, libraryMissing("s.vmdk is a VMDK image", Library::kVmdk));
}

}  // namespace
}  // namespace kelmora::platform
