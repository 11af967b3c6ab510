// The QCOW cluster map on qemu-img's images: a file cut short inside a
// cluster fails the reads of that cluster (a sector that cannot be read)
// instead of letting libqcow copy past its buffer, and the rest reads as
// before.
#include "platform/disk/formats/qcow_map.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "platform/disk/formats/disk_format.h"
#include "testing/container_fixture.h"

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

}  // namespace
}  // namespace kelmora::platform
