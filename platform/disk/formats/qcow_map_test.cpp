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
#include "testing/container_fixture.h"
#include "testing/disk_format_checks.h"
#include "testing/image_bytes.h"
#include "testing/layout_comparison.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

// Changes or cuts images made by qemu-img and checks that the cluster map reads the right sectors
// or refuses, but does not return wrong data. The first test compares a truncated image with its
// raw original, sector by sector. The others edit the bytes of an image in memory, write it to a
// new file and let a shared helper compare the result with qemu's own reading. Small helpers find
// and rewrite L2 entries, following the same table layout as the reader.
TEST(QcowClusterMapTest, ClusterCutShortIsUnreadableAndTheRestReads) {
  if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  fixture::TempTree work;
  ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
  ASSERT_EQ(fixture::runShell(work.root(),
                              "qemu-img convert -O qcow2 -o cluster_size=512 floppy.img q.qcow2"),
            "");
  const auto full = std::filesystem::file_size(work.path("q.qcow2"));
  std::filesystem::copy_file(work.path("q.qcow2"), work.path("cut.qcow2"));
  // Removing 256 bytes, less than one 512-byte cluster, leaves a cluster partly in the file, which
  // is the case the reader must refuse as a whole.
  std::filesystem::resize_file(work.path("cut.qcow2"), full - 256);

  ByteSourceOpening raw = openFileByteSource(work.path("floppy.img"));
  ASSERT_NE(raw.source, nullptr);
  ByteSourceOpening file = openFileByteSource(work.path("cut.qcow2"));
  ASSERT_NE(file.source, nullptr);
  DiskOpening disk = openDisk(
      std::move(file.source),
      DiskContext{.path = work.path("cut.qcow2"), .depth = 0, .entry = "", .inMemory = false});
  ASSERT_NE(disk.disk, nullptr) << disk.error;
  // With 512-byte clusters a guest sector has a cluster of its own, so damage to one does not make
  // its neighbours unreadable.
  int unreadable = 0;
  std::array<std::uint8_t, 512> got{}, expected{};
  for (std::uint64_t offset = 0; offset + 512 <= raw.source->size(); offset += 512) {
    ASSERT_TRUE(raw.source->read(offset, expected));
    // A refused sector is counted, not treated as an error; a sector that does read must match the
    // original.
    if (!disk.disk->read(offset, got)) {
      ++unreadable;
      continue;
    }
    EXPECT_EQ(got, expected) << "sector at " << offset;
  }
  // Without this the test would also pass if the cut had touched no guest data.
  EXPECT_GE(unreadable, 1);
}

// Where the L2 entry of a guest cluster lies (the first L2 table's).
std::size_t l2Entry(const std::vector<std::uint8_t>& image, std::size_t cluster) {
  const std::size_t l1 = static_cast<std::size_t>(be64(image, 40));
  // The mask drops the flag bits that an L1 entry carries beside the table's offset.
  const auto table = static_cast<std::size_t>(be64(image, l1) & 0x00fffffffffffe00ull);
  // Entries take 8 bytes, so cluster 16 lies 128 bytes into the table. The cluster must belong to
  // the first table, which has 8192 entries with 64 KiB clusters.
  return table + 8 * cluster;
}

// Adds bits to a big-endian entry and keeps those already set, so the cluster's offset survives
// when a flag is added.
void setBits(std::vector<std::uint8_t>& image, std::size_t at, std::uint64_t bits) {
  const std::uint64_t value = be64(image, at) | bits;
  for (std::size_t i = 0; i < 8; ++i)
    image[at + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
}

// Replaces the whole entry, needed where bits must also be cleared or the offset changed.
void setEntry(std::vector<std::uint8_t>& image, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i)
    image[at + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
}

// Gives its tests four images of the same small hard disk: plain, compressed, with 4 KiB clusters,
// and version 1. A test edits a copy in memory, so the images themselves stay as qemu-img made
// them and can serve several cases.
class QcowAgainstQemuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    ASSERT_EQ(fixture::makeSmallHardDisk(work.path("disk.img")), "");
    ASSERT_EQ(fixture::runShell(work.root(),
                                "qemu-img convert -O qcow2 disk.img plain.qcow2 && "
                                "qemu-img convert -c -O qcow2 disk.img packed.qcow2 && "
                                "qemu-img convert -O qcow2 -o cluster_size=4096 disk.img "
                                "small.qcow2 && "
                                "qemu-img convert -O qcow disk.img old.qcow"),
              "");
  }
  fixture::ComparisonOutcome compare(const char* file,
                                     void (*change)(std::vector<std::uint8_t>& image)) {
    std::vector<std::uint8_t> image = fixture::fileBytes(work.path(file));
    change(image);
    const std::string path = work.path("changed.qcow2");
    fixture::writeBytes(path, image);
    // The format is taken from the version field after the change, so a version 1 image is
    // compared as qcow although the file's name ends in qcow2.
    return fixture::compareWithQemu(path, be32(image, 4) == 1 ? "qcow" : "qcow2", "QCOW");
  }
  fixture::TempTree work;
};

using fixture::Agreement;

// Cluster 16 (64 KiB clusters) holds the partition's boot sector.
TEST_F(QcowAgainstQemuTest, ChangedEntriesReadAsQemuReadsThem) {
  struct Case {
    const char* name;
    const char* file;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must work
    // from the image alone.
    void (*change)(std::vector<std::uint8_t>& image);
    Agreement agreement;
  };
  // The entry of all ones has both the compressed bit and the zero flag set. The compressed bit is
  // tested first, and the start it yields, 2^54 - 1, lies far past the file's end, so the read is
  // refused instead of giving zeros.
  const Case cases[] = {
      {"as qemu-img made it", "plain.qcow2", [](std::vector<std::uint8_t>&) {},
       Agreement::kSameSectors},
      {"compressed clusters", "packed.qcow2", [](std::vector<std::uint8_t>&) {},
       Agreement::kSameSectors},
      {"version 1", "old.qcow", [](std::vector<std::uint8_t>&) {}, Agreement::kSameSectors},
      {"boot sector's cluster unallocated", "plain.qcow2",
       [](std::vector<std::uint8_t>& image) {
         // An entry of 0 means unallocated, and with no backing file the cluster reads as zeros.
         std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(l2Entry(image, 16)), 8, 0);
       },
       Agreement::kSameSectors},
      {"boot sector's cluster flagged as zeros", "plain.qcow2",
       [](std::vector<std::uint8_t>& image) { setBits(image, l2Entry(image, 16), 1); },
       Agreement::kSameSectors},
      {"boot sector's cluster with a reserved bit", "plain.qcow2",
       [](std::vector<std::uint8_t>& image) {
         // Bit 57 lies outside the offset mask, which covers bits 9 to 55, so the reader ignores
         // it and finds the same cluster.
         setBits(image, l2Entry(image, 16), std::uint64_t{1} << 57);
       },
       Agreement::kSameSectors},
      {"boot sector's cluster not aligned to a cluster", "plain.qcow2",
       [](std::vector<std::uint8_t>& image) {
         // The new offset is still a multiple of 512 but not of the 64 KiB cluster size, which is
         // what must be refused.
         setEntry(image, l2Entry(image, 16), be64(image, l2Entry(image, 16)) + 512);
       },
       Agreement::kBothRefuse},
      {"boot sector's entry all ones, a compressed cluster past the file's end", "plain.qcow2",
       [](std::vector<std::uint8_t>& image) { setEntry(image, l2Entry(image, 16), ~0ull); },
       Agreement::kBothRefuse},
      {"compressed cluster's data damaged", "packed.qcow2",
       [](std::vector<std::uint8_t>& image) {
         const std::uint64_t entry = be64(image, l2Entry(image, 16));
         // With 16 cluster bits the offset field is 62 - 8 = 54 bits wide; the sector count above
         // it must be masked away.
         const auto start = static_cast<std::size_t>(entry & ((std::uint64_t{1} << 54) - 1));
         // Deflate reads the lowest bits first, so a leading 0xff announces a last block of the
         // reserved type 3, which zlib rejects at once.
         std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(start), 16, 0xff);
       },
       Agreement::kBothRefuse},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fixture::ComparisonOutcome outcome = compare(row.file, row.change);
    EXPECT_EQ(outcome.agreement, row.agreement) << outcome.detail;
  }
}

// libqcow crashes on this one; the reader, like qemu, refuses the cluster.
TEST_F(QcowAgainstQemuTest, VersionOneCompressedEntryOfSizeZeroIsUnreadable) {
  fixture::ComparisonOutcome outcome = compare("old.qcow", [](std::vector<std::uint8_t>& image) {
    // Version 1: L1 at 40, 4 KiB clusters and 512-entry tables by default.
    const auto l1 = static_cast<std::size_t>(be64(image, 40));
    const auto table = static_cast<std::size_t>(be64(image, l1));
    const unsigned clusterBits = image[32];
    // The byte offset 1 MiB, where the boot sector lies, becomes a cluster number: 256 with 4 KiB
    // clusters, still within the first table's 512 entries.
    const std::size_t at = table + 8 * (1048576 >> clusterBits);
    const std::uint64_t entry = be64(image, at);
    const std::uint64_t offsetMask = (std::uint64_t{1} << (63 - clusterBits)) - 1;
    // Keeps the data's offset and sets the compressed bit, which leaves the length field between
    // them at 0. The reader then gets a length of 0 and fails before it calls zlib.
    setEntry(image, at, (std::uint64_t{1} << 63) | (entry & offsetMask));
  });
  EXPECT_EQ(outcome.agreement, Agreement::kBothRefuse) << outcome.detail;
}

TEST_F(QcowAgainstQemuTest, MutatedHeadersTablesAndTruncationsNeverReadOtherSectors) {
  for (const char* file : {"plain.qcow2", "packed.qcow2", "small.qcow2", "old.qcow"}) {
    SCOPED_TRACE(file);
    // Read here just to locate the tables; the helper is given the path of the file.
    std::vector<std::uint8_t> image = fixture::fileBytes(work.path(file));
    const bool old = be32(image, 4) == 1;
    const std::uint64_t l1 = be64(image, 40);
    const std::uint64_t l2 = be64(image, static_cast<std::size_t>(l1)) & 0x00fffffffffffe00ull;
    // Name, start and length in bytes. The 16 bytes of L1 are two entries, the 512 bytes of L2 are
    // 64. A version 1 header ends after 48 bytes, while 112 goes 8 bytes beyond the 104 that the
    // reader loads as the header.
    const std::vector<fixture::MutationRange> ranges = {
        {"header", 0, old ? 48u : 112u},
        {"L1 table", l1, 16},
        {"L2 table", l2, 512},
    };
    fixture::expectMutationsAgreeWithQemu(work.path(file), old ? "qcow" : "qcow2", "QCOW", ranges,
                                          300, 5);
  }
}

}  // namespace
}  // namespace kelmora::platform
