// SPDX-License-Identifier: GPL-3.0-or-later
// The QCOW cluster map on qemu-img's images: a file cut short inside a
// cluster fails the reads of that cluster (a sector that cannot be read)
// instead of letting libqcow copy past its buffer, and the rest reads as
// before.
#include "platform/disk/formats/qcow_map.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/disk_format.h"
#include "platform/disk/formats/libyal_disk.h"
#include "testing/container_fixture.h"
#include "testing/disk_format_checks.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

TEST(QcowClusterMapTest, ClusterCutShortIsUnreadableAndTheRestReads) {
  if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  fixture::TempTree work;
  ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
  ASSERT_EQ(fixture::runShell(work.root(),
                              "qemu-img convert -O qcow2 -o cluster_size=512 floppy.img q.qcow2"),
            "");
  const auto full = std::filesystem::file_size(work.path("q.qcow2"));
  std::filesystem::copy_file(work.path("q.qcow2"), work.path("cut.qcow2"));
  std::filesystem::resize_file(work.path("cut.qcow2"), full - 256);

  ByteSourceOpening raw = openFileByteSource(work.path("floppy.img"));
  ASSERT_NE(raw.source, nullptr);
  ByteSourceOpening file = openFileByteSource(work.path("cut.qcow2"));
  ASSERT_NE(file.source, nullptr);
  DiskOpening disk = openDisk(
      std::move(file.source),
      DiskContext{.path = work.path("cut.qcow2"), .depth = 0, .entry = "", .inMemory = false});
  ASSERT_NE(disk.disk, nullptr) << disk.error;
  int unreadable = 0;
  std::array<std::uint8_t, 512> got{}, expected{};
  for (std::uint64_t offset = 0; offset + 512 <= raw.source->size(); offset += 512) {
    ASSERT_TRUE(raw.source->read(offset, expected));
    if (!disk.disk->read(offset, got)) {
      ++unreadable;
      continue;
    }
    EXPECT_EQ(got, expected) << "sector at " << offset;
  }
  EXPECT_GE(unreadable, 1);
}

// Where the L2 entry of a guest cluster lies (the first L2 table's).
std::size_t l2Entry(const std::vector<std::uint8_t>& image, std::size_t cluster) {
  const std::size_t l1 = static_cast<std::size_t>(be64(image, 40));
  const auto table = static_cast<std::size_t>(be64(image, l1) & 0x00fffffffffffe00ull);
  return table + 8 * cluster;
}

void setBits(std::vector<std::uint8_t>& image, std::size_t at, std::uint64_t bits) {
  const std::uint64_t value = be64(image, at) | bits;
  for (std::size_t i = 0; i < 8; ++i)
    image[at + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
}

TEST(QcowClusterMapTest, ReadsOfPlainClustersAreWhatLibqcowReads) {
  if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  fixture::TempTree work;
  ASSERT_EQ(fixture::makeSmallHardDisk(work.path("disk.img")), "");
  ASSERT_EQ(fixture::runShell(work.root(),
                              "qemu-img convert -O qcow2 disk.img plain.qcow2 && "
                              "qemu-img convert -c -O qcow2 disk.img packed.qcow2"),
            "");
  struct Case {
    const char* name;
    const char* file;
    void (*change)(std::vector<std::uint8_t>& image);
  };
  // Cluster 16 (64 KiB clusters) holds the partition's boot sector.
  const Case cases[] = {
      {"as qemu-img made it", "plain.qcow2", [](std::vector<std::uint8_t>&) {}},
      {"compressed clusters", "packed.qcow2", [](std::vector<std::uint8_t>&) {}},
      {"boot sector's cluster unallocated", "plain.qcow2",
       [](std::vector<std::uint8_t>& image) {
         std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(l2Entry(image, 16)), 8, 0);
       }},
      {"boot sector's cluster flagged as zeros", "plain.qcow2",
       [](std::vector<std::uint8_t>& image) { setBits(image, l2Entry(image, 16), 1); }},
      {"boot sector's cluster with a reserved bit", "plain.qcow2",
       [](std::vector<std::uint8_t>& image) {
         setBits(image, l2Entry(image, 16), std::uint64_t{1} << 57);
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> image = fixture::fileBytes(work.path(row.file));
    row.change(image);
    const std::string path = work.path("changed.qcow2");
    fixture::writeBytes(path, image);
    DiskOpening opening =
        openDisk(std::make_unique<MemoryByteSource>(image),
                 DiskContext{.path = path, .depth = 0, .entry = "", .inMemory = false});
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    auto* disk = dynamic_cast<LibyalDisk*>(opening.disk.get());
    ASSERT_NE(disk, nullptr);
    fixture::expectSameReads(*disk, disk->libraryReads(), 65536);
  }
}

}  // namespace
}  // namespace kelmora::platform
