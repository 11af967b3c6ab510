// SPDX-License-Identifier: GPL-3.0-or-later
// The VHDX layout reader against qemu-img reading the same files: qemu-img's
// image, copies with changed headers and block entries, and mutated copies;
// the damaged images it refuses by name, the differencing one it leaves to
// libvhdi, and a block table far larger than memory read a piece at a time.
#include "platform/disk/formats/vhdx_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/crc32c.h"
#include "testing/container_fixture.h"
#include "testing/disk_format_checks.h"
#include "testing/heap_peak.h"
#include "testing/image_bytes.h"
#include "testing/layout_comparison.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRegionTable = 192 * 1024;

// The file offset of a region (by the first bytes of its GUID) from the
// first region table.
std::size_t regionOffset(const Bytes& image, std::uint32_t guidStart) {
  for (std::size_t entry = kRegionTable + 16; entry < kRegionTable + 16 + 32 * 8; entry += 32) {
    if (le32(image, entry) == guidStart) return static_cast<std::size_t>(le64(image, entry + 16));
  }
  ADD_FAILURE() << "no region " << std::hex << guidStart;
  return 0;
}
std::size_t batEntry(const Bytes& image, std::size_t block) {
  return regionOffset(image, 0x2DC27766) + 8 * block;
}
// The file offset of a metadata item's value, by the first bytes of its GUID.
std::size_t itemOffset(const Bytes& image, std::uint32_t guidStart) {
  const std::size_t table = regionOffset(image, 0x8B7CA206);
  for (std::size_t entry = table + 32; entry < table + 32 + 32 * 8; entry += 32) {
    if (le32(image, entry) == guidStart) return table + le32(image, entry + 16);
  }
  ADD_FAILURE() << "no item " << std::hex << guidStart;
  return 0;
}

// Writes the CRC-32C of `size` bytes from `at` into their check value field.
void reseal(Bytes& image, std::size_t at, std::size_t size) {
  putLe32(image, at + 4, 0);
  putLe32(image, at + 4, crc32c(std::span(image).subspan(at, size)));
}
void resealHeaders(Bytes& image) {
  reseal(image, 64 * 1024, 4096);
  reseal(image, 128 * 1024, 4096);
}
// Moves a region (by the first bytes of its GUID) in both region tables.
void moveRegion(Bytes& image, std::uint32_t guidStart, std::uint64_t offset, std::uint32_t length) {
  for (std::size_t table : {kRegionTable, kRegionTable + 64 * 1024}) {
    for (std::size_t at = table + 16; at < table + 16 + 32 * 8; at += 32) {
      if (le32(image, at) != guidStart) continue;
      fixture::putLittle(image, at + 16, offset, 8);
      putLe32(image, at + 24, length);
    }
    reseal(image, table, 64 * 1024);
  }
}
// Sets a block table entry: its file offset in MiB and its state.
void setBlock(Bytes& image, std::size_t block, std::uint64_t mib, std::uint8_t state) {
  fixture::putLittle(image, batEntry(image, block), mib << 20 | state, 8);
}
// The header of the lower sequence number made the current one.
void raiseFirstSequence(Bytes& image) {
  fixture::putLittle(image, 64 * 1024 + 8, le64(image, 128 * 1024 + 8) + 1, 8);
  reseal(image, 64 * 1024, 4096);
}

constexpr std::uint32_t kBat = 0x2DC27766;
constexpr std::uint32_t kMetadata = 0x8B7CA206;
constexpr std::uint32_t kParameters = 0xCAA16737;
constexpr std::uint32_t kDiskSize = 0x2FA54224;

class VhdxLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    ASSERT_EQ(fixture::convertSmallDisk(work, "disk.vhdx", {"-O", "vhdx", "-o", "block_size=1M"}),
              "");
    original = fixture::fileBytes(work.path("disk.vhdx"));
    ASSERT_GE(original.size(), 320u * 1024);
  }

  fixture::TempTree work;
  Bytes original;
};

// Each changed copy compared with what qemu-img reads of it.
TEST_F(VhdxLayoutTest, ReadsWhatQemuReads) {
  struct Case {
    const char* name;
    void (*change)(Bytes& image);
    fixture::Agreement agreement;
  };
  // Block 1 (1 MiB blocks) holds the partition's boot sector.
  const Case cases[] = {
      {"as qemu-img made it", [](Bytes&) {}, fixture::Agreement::kSameSectors},
      {"boot sector's block not present",
       [](Bytes& image) { putLe32(image, batEntry(image, 1), 0); },
       fixture::Agreement::kSameSectors},
      {"boot sector's block a zero block",
       [](Bytes& image) { image[batEntry(image, 1)] = (image[batEntry(image, 1)] & 0xf8) | 2; },
       fixture::Agreement::kSameSectors},
      {"boot sector's block unmapped in the older way",
       [](Bytes& image) { image[batEntry(image, 1)] = (image[batEntry(image, 1)] & 0xf8) | 5; },
       fixture::Agreement::kSameSectors},
      {"boot sector's block past the file's end",
       [](Bytes& image) { putLe32(image, batEntry(image, 1) + 4, 0x00100000); },
       fixture::Agreement::kBothRefuse},
      {"boot sector's block over the metadata",
       [](Bytes& image) { setBlock(image, 1, regionOffset(image, kMetadata) >> 20, 6); },
       fixture::Agreement::kBothRefuse},
      {"first header damaged", [](Bytes& image) { image[64 * 1024 + 100] ^= 1; },
       fixture::Agreement::kSameSectors},
      {"second header damaged", [](Bytes& image) { image[128 * 1024 + 100] ^= 1; },
       fixture::Agreement::kSameSectors},
      {"the first header current", raiseFirstSequence, fixture::Agreement::kSameSectors},
      {"the current header, with a log, damaged: the older one counts",
       [](Bytes& image) {
         image[64 * 1024 + 48] = 1;
         raiseFirstSequence(image);
         image[64 * 1024 + 100] ^= 1;
       },
       fixture::Agreement::kSameSectors},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Bytes image = original;
    row.change(image);
    const std::string path = work.path("changed.vhdx");
    fixture::writeBytes(path, image);
    fixture::ComparisonOutcome outcome = fixture::compareWithQemu(path, "vhdx", "VHDX");
    EXPECT_EQ(outcome.agreement, row.agreement) << outcome.detail;
  }
}

TEST_F(VhdxLayoutTest, MutatedHeadersTablesAndTruncationsNeverReadOtherSectors) {
  const std::vector<fixture::MutationRange> ranges = {
      {"first header", 64 * 1024, 80},
      {"block table", batEntry(original, 0), 32},
  };
  fixture::expectMutationsAgreeWithQemu(work.path("disk.vhdx"), "vhdx", "VHDX", ranges, 24, 4);
}

// What libvhdi or qemu refuses is refused by name, never handed on.
TEST_F(VhdxLayoutTest, RefusesADamagedImageByName) {
  const std::string head = "d.vhdx is a VHDX image ";
  const std::vector<fixture::DamageCase> cases = {
      {"both headers damaged",
       [](Bytes& image) {
         image[64 * 1024 + 100] ^= 1;
         image[128 * 1024 + 100] ^= 1;
       },
       head + "whose headers are both damaged"},
      {"two headers of one sequence number that differ",
       [](Bytes& image) {
         fixture::putLittle(image, 64 * 1024 + 8, le64(image, 128 * 1024 + 8), 8);
         image[64 * 1024 + 20] ^= 1;  // the file write GUID
         reseal(image, 64 * 1024, 4096);
       },
       head + "whose two headers differ under the same sequence number"},
      {"a log to replay",
       [](Bytes& image) {
         image[64 * 1024 + 48] = 1;
         image[128 * 1024 + 48] = 1;
         resealHeaders(image);
       },
       head + "whose log has not been replayed"},
      {"second region table's check value wrong",
       [](Bytes& image) { image[256 * 1024 + 1000] ^= 1; },
       head + "whose region tables are damaged"},
      {"region tables that differ",
       [](Bytes& image) {
         putLe32(image, kRegionTable + 16 + 24, le32(image, kRegionTable + 16 + 24) + 0x100000);
         reseal(image, kRegionTable, 64 * 1024);
       },
       head + "whose region tables are damaged"},
      {"a required region of an unknown kind",
       [](Bytes& image) {
         for (std::size_t table : {kRegionTable, kRegionTable + 64 * 1024}) {
           const std::size_t entry = table + 16 + 32 * le32(image, table + 8);
           image[entry] = 0x55;
           putLe32(image, entry + 28, 1);
           putLe32(image, table + 8, le32(image, table + 8) + 1);
           reseal(image, table, 64 * 1024);
         }
       },
       head + "that needs a region of a kind not known here"},
      {"metadata over the log",
       [](Bytes& image) { moveRegion(image, kMetadata, 1024 * 1024, 1024 * 1024); },
       head + "whose regions overlap"},
      {"metadata signature wrong", [](Bytes& image) { image[regionOffset(image, kMetadata)] ^= 1; },
       head + "whose metadata is damaged"},
      {"a metadata item past its region",
       [](Bytes& image) {
         const std::size_t table = regionOffset(image, kMetadata);
         putLe32(image, table + 32 + 16, 2 * 1024 * 1024);
       },
       head + "whose metadata is damaged"},
      {"a required metadata item of an unknown kind",
       [](Bytes& image) {
         const std::size_t table = regionOffset(image, kMetadata);
         image[table + 32] = 0x55;
         image[table + 32 + 24] |= 4;
       },
       head + "that needs a metadata item of a kind not known here"},
      {"block size not a power of two",
       [](Bytes& image) { putLe32(image, itemOffset(image, kParameters), 3 * 1024 * 1024); },
       head + "whose block size, sector size or disk size is not valid"},
      {"disk size not whole sectors",
       [](Bytes& image) { putLe32(image, itemOffset(image, kDiskSize), 4 * 1024 * 1024 + 1); },
       head + "whose block size, sector size or disk size is not valid"},
      {"block table shorter than the disk",
       [](Bytes& image) { moveRegion(image, kBat, regionOffset(image, kBat), 8); },
       head + "whose block table does not cover its disk"},
      {"block table past the file's end",
       [](Bytes& image) { moveRegion(image, kBat, 1024 * 1024 * 1024, 1024 * 1024); },
       head + "whose block table lies beyond the end of the file"},
      {"truncated after the region tables",
       [](Bytes& image) { image.erase(image.begin() + 320 * 1024, image.end()); },
       head + "whose metadata is damaged"},
      {"a block cut short by the file's end",
       [](Bytes& image) { image.erase(image.end() - 512, image.end()); },
       head + "that is truncated: a block lies beyond the end of the file"},
      {"a block over the headers", [](Bytes& image) { setBlock(image, 1, 0, 6); },
       head + "whose block table is damaged: a block overlaps its headers, log or tables"},
  };
  fixture::expectDamageRefused(original, "d.vhdx", "VHDX", cases);
}

// A differencing VHDX is the one layout left to libvhdi, which refuses this
// one for the parent it does not name.
TEST_F(VhdxLayoutTest, LeavesADifferencingDiskToTheLibrary) {
  Bytes image = original;
  image[itemOffset(image, kParameters) + 4] |= 2;
  std::unique_ptr<ByteSource> bytes = std::make_unique<MemoryByteSource>(image);
  VhdxLayoutOpening own = openVhdxLayout(bytes);
  EXPECT_EQ(own.disk, nullptr);
  EXPECT_EQ(own.problem, "");
  EXPECT_NE(bytes, nullptr);
  DiskOpening opening = fixture::openBytes(image, "d.vhdx");
  EXPECT_EQ(opening.disk, nullptr);
  EXPECT_NE(opening.error.find("d.vhdx is a"), std::string::npos) << opening.error;
}

// A disk of 8 TiB whose block table of 64 MiB lies in a sparse file: it is
// checked and read a piece at a time, never held whole.
TEST_F(VhdxLayoutTest, LargeBlockTableIsReadAPieceAtATime) {
  Bytes image = original;
  const std::uint64_t tableAt = (image.size() + (1 << 20) - 1) >> 20 << 20;
  const std::uint64_t entries = (std::uint64_t{1} << 23) + ((std::uint64_t{1} << 23) - 1) / 4096;
  const auto tableLength = static_cast<std::uint32_t>((entries * 8 + (1 << 20) - 1) >> 20 << 20);
  moveRegion(image, kBat, tableAt, tableLength);
  fixture::putLittle(image, itemOffset(image, kDiskSize), std::uint64_t{8} << 40, 8);
  const std::string path = work.path("big.vhdx");
  fixture::writeBytes(path, image);
  std::filesystem::resize_file(path, tableAt + tableLength);

  const kelmora::testing::HeapPeak heap;
  ByteSourceOpening file = openFileByteSource(path);
  ASSERT_NE(file.source, nullptr);
  DiskOpening opening = fixture::openSource(std::move(file.source), "big.vhdx");
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  EXPECT_EQ(opening.disk->size(), std::uint64_t{8} << 40);
  EXPECT_EQ(fixture::readRange(*opening.disk, (std::uint64_t{8} << 40) - 4096, 4096),
            Bytes(4096, 0));
  EXPECT_LT(heap.bytes(), 1u << 20);
}

}  // namespace
}  // namespace kelmora::platform
