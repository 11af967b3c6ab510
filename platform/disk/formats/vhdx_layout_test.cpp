// SPDX-License-Identifier: GPL-3.0-or-later
// The VHDX layout reader against libvhdi reading the same files: qemu-img's
// image and copies with changed block entries; and the images it leaves to
// libvhdi (a damaged check value, a log to replay, a parent, odd sizes).
#include "platform/disk/formats/vhdx_layout.h"

#include <gtest/gtest.h>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/crc32c.h"
#include "platform/disk/formats/libyal_disk.h"
#include "platform/disk/formats/vhdi_image.h"
#include "testing/container_fixture.h"
#include "testing/disk_format_checks.h"
#include "testing/image_bytes.h"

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

TEST_F(VhdxLayoutTest, ReadsWhatLibvhdiReads) {
  struct Case {
    const char* name;
    void (*change)(Bytes& image);
  };
  // Block 1 (1 MiB blocks) holds the partition's boot sector.
  const Case cases[] = {
      {"as qemu-img made it", [](Bytes&) {}},
      {"boot sector's block not present",
       [](Bytes& image) { putLe32(image, batEntry(image, 1), 0); }},
      {"boot sector's block a zero block",
       [](Bytes& image) { image[batEntry(image, 1)] = (image[batEntry(image, 1)] & 0xf8) | 2; }},
      {"boot sector's block past the file's end",
       [](Bytes& image) { putLe32(image, batEntry(image, 1) + 4, 0x00100000); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Bytes image = original;
    row.change(image);
    const std::string path = work.path("changed.vhdx");
    fixture::writeBytes(path, image);

    // libvhdi's own reads of the disk, from the drive's opening of the file.
    DiskOpening opening =
        openVhdx(std::make_unique<MemoryByteSource>(image),
                 DiskContext{.path = path, .depth = 0, .entry = "", .inMemory = false});
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    auto* disk = dynamic_cast<LibyalDisk*>(opening.disk.get());
    ASSERT_NE(disk, nullptr);
    std::unique_ptr<ByteSource> bytes = std::make_unique<MemoryByteSource>(image);
    std::unique_ptr<ByteSource> layout = openVhdxLayout(bytes, disk->libraryReads());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->size(), 4u * 1024 * 1024);
    fixture::expectSameReads(*layout, disk->libraryReads(), 1024 * 1024);
  }
}

TEST_F(VhdxLayoutTest, LeavesOtherLayoutsToTheLibrary) {
  struct Case {
    const char* name;
    void (*change)(Bytes& image);
  };
  const Case cases[] = {
      {"first header's check value wrong", [](Bytes& image) { image[64 * 1024 + 100] ^= 1; }},
      {"second region table's check value wrong",
       [](Bytes& image) { image[256 * 1024 + 1000] ^= 1; }},
      {"a log to replay",
       [](Bytes& image) {
         image[64 * 1024 + 48] = 1;
         image[128 * 1024 + 48] = 1;
         resealHeaders(image);
       }},
      {"a parent", [](Bytes& image) { image[itemOffset(image, 0xCAA16737) + 4] |= 2; }},
      {"block size not a power of two",
       [](Bytes& image) { putLe32(image, itemOffset(image, 0xCAA16737), 3 * 1024 * 1024); }},
      {"disk size not whole sectors",
       [](Bytes& image) { putLe32(image, itemOffset(image, 0x2FA54224), 4 * 1024 * 1024 + 1); }},
      {"block table shorter than the disk",
       [](Bytes& image) {
         for (std::size_t at = kRegionTable + 16; at < kRegionTable + 16 + 64; at += 32) {
           if (le32(image, at) == 0x2DC27766) putLe32(image, at + 24, 8);
         }
         reseal(image, kRegionTable, 64 * 1024);
       }},
      {"truncated after the region tables", [](Bytes& image) { image.resize(320 * 1024); }},
  };
  MemoryByteSource library{Bytes(4 * 1024 * 1024)};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Bytes image = original;
    row.change(image);
    std::unique_ptr<ByteSource> bytes = std::make_unique<MemoryByteSource>(image);
    EXPECT_EQ(openVhdxLayout(bytes, library), nullptr);
    EXPECT_NE(bytes, nullptr);
  }
}

}  // namespace
}  // namespace kelmora::platform
