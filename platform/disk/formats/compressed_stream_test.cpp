// SPDX-License-Identifier: GPL-3.0-or-later
// Compressed streams made by xz and gzip, unpacked lazily: an xz file's size
// comes from its indexes (one stream, several, stream padding, many blocks),
// so opening it and reading its first sector decode only that far; a damaged
// index, and gzip, take the size from decoding to the end.
#include "platform/disk/formats/compressed_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/disk/byte_order.h"
#include "testing/container_fixture.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kDisk = 64 * kMiB;

class CompressedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xz", "gzip"}) {
      if (!fixture::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // 64 MiB of zeros but for the first and last sectors' text.
    ASSERT_EQ(fixture::runShell(work.root(),
                                "printf first > disk.img && truncate -s 67108352 disk.img && "
                                "printf last >> disk.img && truncate -s 67108864 disk.img && "
                                "printf small > small.img && truncate -s 4096 small.img"),
              "");
  }

  // The unpacked file of `name`, after its opening has unpacked what it does.
  std::unique_ptr<UnpackedFile> unpack(const std::string& name, Compression compression) {
    ByteSourceOpening file = openFileByteSource(work.path(name));
    EXPECT_NE(file.source, nullptr) << name;
    if (!file.source) return nullptr;
    StreamOpening stream = openCompressedStream(std::move(file.source), compression);
    EXPECT_NE(stream.stream, nullptr) << stream.error;
    if (!stream.stream) return nullptr;
    std::string error;
    std::unique_ptr<UnpackedFile> unpacked =
        unpackLazily(std::move(stream.stream), 1ull << 40, error);
    EXPECT_NE(unpacked, nullptr) << error;
    return unpacked;
  }

  fixture::TempTree work;
};

TEST_F(CompressedStreamTest, XzSizeIsReadFromItsIndexes) {
  struct Case {
    const char* name;
    const char* make;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"one stream", "xz -1 -c disk.img > one.xz", kDisk},
      {"many blocks", "xz -1 -T2 --block-size=1MiB -c disk.img > one.xz", kDisk},
      {"two streams", "xz -1 -c disk.img > one.xz && xz -c small.img >> one.xz", kDisk + 4096},
      {"stream padding after it", "xz -1 -c disk.img > one.xz && printf '\\0\\0\\0\\0' >> one.xz",
       kDisk},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(fixture::runShell(work.root(), row.make), "");
    std::unique_ptr<UnpackedFile> file = unpack("one.xz", Compression::kXz);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), row.size);
    std::vector<std::uint8_t> sector(512);
    ASSERT_TRUE(file->read(0, sector));
    EXPECT_EQ(std::string(sector.begin(), sector.begin() + 5), "first");
    // Only the first part was decoded for the size and the first sector.
    EXPECT_LE(file->unpacked(), 2 * kMiB);
    ASSERT_TRUE(file->read(kDisk - 512, sector));
    EXPECT_EQ(std::string(sector.begin(), sector.begin() + 4), "last");
  }
}

// Without a whole index, and for gzip, the size is what decoding gives.
TEST_F(CompressedStreamTest, OtherwiseTheSizeIsDecodedToTheEnd) {
  ASSERT_EQ(fixture::runShell(work.root(), "xz -1 -k disk.img && gzip -1 -k disk.img"), "");
  std::vector<std::uint8_t> damaged = fixture::fileBytes(work.path("disk.img.xz"));
  // The index lies before the 12-byte footer, whose backward size gives its length.
  const std::size_t footer = damaged.size() - 12;
  const std::size_t index = footer - (le32(damaged, footer + 4) + 1u) * 4u;
  damaged[index + 1] ^= 0x01;
  fixture::writeBytes(work.path("damaged.xz"), damaged);
  struct Case {
    const char* name;
    const char* file;
    Compression compression;
  };
  const Case cases[] = {
      {"xz with a damaged index", "damaged.xz", Compression::kXz},
      {"gzip", "disk.img.gz", Compression::kGzip},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<UnpackedFile> file = unpack(row.file, row.compression);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), kDisk);
    EXPECT_EQ(file->unpacked(), kDisk);
  }
}

}  // namespace
}  // namespace kelmora::platform
