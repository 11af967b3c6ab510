// SPDX-License-Identifier: GPL-3.0-or-later
// An xz file of several blocks read by block: reads anywhere give the
// original's bytes and start only the blocks they reach; a damaged block, or
// one past the memory limit, leaves its own sectors unreadable and the others
// readable; a FAT disk so compressed lists as mdir lists the original.
#include "platform/disk/formats/xz_blocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/disk/formats/compressed_stream.h"
#include "testing/container_fixture.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

// Builds a 16 MiB image, compresses it with the xz tool into six blocks, and compares what the
// lazy reader returns with the original bytes. The fixture makes the image and lists its blocks
// before each test; open() joins the file source, the decompressor and the lazy file, and also
// hands back the block stream so that a test can count the blocks started. The damage tests patch
// a fresh copy of the compressed file at offsets taken from xz's own listing. The tests depend on
// the order of their reads, since bytes once unpacked are kept and the counters only grow. The
// last test stands apart from the fixture and compares a FAT listing with mdir's.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kSize = 16 * kMiB;
// Not a multiple of a sector, so reads cross block boundaries.
constexpr std::uint64_t kBlock = 3000000;

// Every sector starts with its own offset, then counting bytes.
std::vector<std::uint8_t> patternBytes() {
  // The value at * 7 alone repeats every 256 bytes, which would make all sectors alike. The offset
  // written over the first 8 bytes of each is what lets a comparison catch a read that returns the
  // wrong sector.
  std::vector<std::uint8_t> bytes(kSize);
  for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<std::uint8_t>(at * 7);
  for (std::size_t sector = 0; sector < bytes.size(); sector += 512) {
    fixture::putLittle(bytes, sector, sector, 8);
  }
  return bytes;
}

// A block as `xz --robot -lvv` lists it.
struct ListedBlock {
  std::uint64_t compressedOffset = 0;
  std::uint64_t uncompressedOffset = 0;
  std::uint64_t totalSize = 0;
  std::uint64_t headerSize = 0;
};

// Returns an empty list when the tool fails, so callers notice through their check of the block
// count. Offsets and sizes come from xz itself and not from the code under test.
std::vector<ListedBlock> listBlocks(const std::string& path) {
  std::string output;
  if (!fixture::runTool({"xz", "--robot", "-lvv", path}, &output).empty()) return {};
  std::vector<ListedBlock> blocks;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    // The robot listing has one tab-separated record per line, of several kinds; those named
    // "block" are kept. The header size is the twelfth field and appears only at the second level
    // of -v, so the length check also guards fields[11].
    if (fields.size() < 12 || fields[0] != "block") continue;
    blocks.push_back({.compressedOffset = std::stoull(fields[4]),
                      .uncompressedOffset = std::stoull(fields[5]),
                      .totalSize = std::stoull(fields[6]),
                      .headerSize = std::stoull(fields[11])});
  }
  return blocks;
}

// googletest makes a new fixture for each test, so each has its own directory and its own
// compressed file.
class XzBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("xz")) GTEST_SKIP() << "xz is not installed";
    original = patternBytes();
    fixture::writeBytes(work.path("disk.img"), original);
    // -T1 keeps xz from splitting the input on its own, as its threaded mode does; -k leaves
    // disk.img in place, which a later test compresses again.
    ASSERT_EQ(fixture::runShell(work.root(), "xz -T1 -0 --block-size=3000000 -k disk.img"), "");
    blocks = listBlocks(work.path("disk.img.xz"));
    // 16,777,216 bytes make five blocks of 3,000,000 and a last one of 1,777,216. The tests index
    // blocks[0] and blocks[3], so a listing that failed must stop here.
    ASSERT_EQ(blocks.size(), 6u);
  }

  // The file `name` unpacked lazily within `limit`; `stream` is then its
  // stream when that is read by block, else null.
  std::unique_ptr<UnpackedFile> open(const std::string& name, XzBlocks*& stream, std::string& error,
                                     std::uint64_t limit = 1ull << 40) {
    ByteSourceOpening file = openFileByteSource(work.path(name));
    if (!file.source) {
      error = file.error;
      return nullptr;
    }
    StreamOpening opening = openCompressedStream(std::move(file.source), Compression::kXz);
    if (!opening.stream) {
      error = opening.error;
      return nullptr;
    }
    // The pointer is taken before the stream is moved into the lazy file. It does not own the
    // stream, so it is to be used only while the returned file lives. Another kind of stream gives
    // null here, which is how a test sees that the file is not read by block.
    stream = dynamic_cast<XzBlocks*>(opening.stream.get());
    return unpackLazily(std::move(opening.stream), limit, error);
  }

  ::testing::AssertionResult readsAsOriginal(UnpackedFile& file, std::uint64_t offset,
                                             std::size_t length = 512) {
    // The range must lie inside the original, because std::equal takes its length from the bytes
    // read and would run past the end of the original otherwise.
    std::vector<std::uint8_t> bytes(length);
    if (!file.read(offset, bytes)) {
      return ::testing::AssertionFailure() << "the bytes at " << offset << " cannot be read";
    }
    const auto from = original.begin() + static_cast<std::ptrdiff_t>(offset);
    if (!std::equal(bytes.begin(), bytes.end(), from)) {
      return ::testing::AssertionFailure() << "the bytes at " << offset << " differ";
    }
    return ::testing::AssertionSuccess();
  }

  // The compressed file with `change` made to its bytes, as `name`.
  void writeChanged(const std::string& name,
                    const std::function<void(std::vector<std::uint8_t>&)>& change) {
    // Starts from the undamaged file each time, so the changes of one table row do not carry over
    // into the next.
    std::vector<std::uint8_t> bytes = fixture::fileBytes(work.path("disk.img.xz"));
    change(bytes);
    fixture::writeBytes(work.path(name), bytes);
  }

  fixture::TempTree work;
  std::vector<std::uint8_t> original;
  std::vector<ListedBlock> blocks;
};

// Each row writes other.xz anew. A file with one block must still read correctly, just not through
// XzBlocks, while blocks that lie in separate streams count together.
TEST_F(XzBlocksTest, OnlyAFileOfSeveralBlocksIsReadByBlock) {
  struct Case {
    const char* name;
    const char* make;
    bool byBlock;
  };
  const Case cases[] = {
      {"one block", "xz -T1 -0 -c disk.img > other.xz", false},
      {"two streams of a block each",
       "xz -T1 -0 -c disk.img > other.xz && xz -T1 -0 -c disk.img "
       ">> other.xz",
       true},
      {"several blocks", "cp disk.img.xz other.xz", true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(fixture::runShell(work.root(), row.make), "");
    XzBlocks* stream = nullptr;
    std::string error;
    std::unique_ptr<UnpackedFile> file = open("other.xz", stream, error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(stream != nullptr, row.byBlock);
    // For the two streams this is the last sector of the first copy, not of the whole 32 MiB.
    EXPECT_TRUE(readsAsOriginal(*file, kSize - 512));
  }
}

// The steps share one open file, so each expected count includes the blocks started by the steps
// above it; changing their order changes the numbers.
TEST_F(XzBlocksTest, ReadsDecodeOnlyTheBlocksTheyReach) {
  XzBlocks* stream = nullptr;
  std::string error;
  std::unique_ptr<UnpackedFile> file = open("disk.img.xz", stream, error);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(file->size(), kSize);
  // Opening decodes the start of the first block.
  EXPECT_EQ(stream->blocksStarted(), 1u);
  struct Step {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
    std::uint64_t started;  // blocks started by then
  };
  const Step steps[] = {
      {"further into the first block", 2 * kMiB, 512, 1},
      {"the last sector", kSize - 512, 512, 2},
      {"a sector in the middle", 8 * kMiB, 512, 3},
      {"a sector across two blocks", 3 * kBlock - 256, 512, 4},
      {"the first sector again", 0, 512, 4},
      {"the middle block's first sector", 2 * kBlock, 512, 4},
      {"64 KiB across two blocks read before", 3 * kBlock - 32 * 1024, 64 * 1024, 4},
  };
  // With blocks of 3,000,000 bytes, 8 MiB (8,388,608) falls in block 2. The read at 8,999,744
  // takes 256 bytes from block 2, already started, and 256 from block 3, so the count rises by
  // one, from 3 to 4. The later steps touch only bytes already unpacked or the part of block 3
  // that is.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(readsAsOriginal(*file, step.offset, step.length));
    EXPECT_EQ(stream->blocksStarted(), step.started);
  }
  // Blocks 0, 2 and 5 are in the file, and the first step of block 3 (a
  // MiB); no other byte was unpacked.
  EXPECT_EQ(file->unpacked(), 2 * kBlock + kMiB + (kSize - 5 * kBlock));
}

// The index of an xz file lies outside its blocks, so the damaged file still opens and the places
// of the other blocks stay known.
TEST_F(XzBlocksTest, ADamagedBlockLeavesOnlyItsOwnSectorsUnreadable) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, const ListedBlock&)> damage;
    std::string failure;
  };
  const Case cases[] = {
      {"a damaged block header",
       [](std::vector<std::uint8_t>& xz, const ListedBlock& block) {
         // A block header carries a CRC32 of itself, so a single flipped bit makes it invalid.
         xz[block.compressedOffset + 2] ^= 0x10;
       },
       "the archive is damaged or truncated"},
      // 0x7F is no LZMA2 chunk's control byte.
      {"damaged compressed data",
       [](std::vector<std::uint8_t>& xz, const ListedBlock& block) {
         // The compressed data begins right after the header, and its first byte is the control
         // byte of the first chunk.
         xz[block.compressedOffset + block.headerSize] = 0x7F;
       },
       "the archive is damaged or truncated"},
      // Found only once the whole block has been decoded.
      {"a wrong check value",
       [](std::vector<std::uint8_t>& xz, const ListedBlock& block) {
         // The total size counts the header, the data, the padding and the check, so this is the
         // last byte of the check.
         xz[block.compressedOffset + block.totalSize - 1] ^= 0x01;
       },
       "the archive is damaged or truncated"},
      {"a dictionary past the memory limit",
       [](std::vector<std::uint8_t>& xz, const ListedBlock& block) {
         ASSERT_TRUE(fixture::raiseXzDictionary(xz, block.compressedOffset));
       },
       xzMemoryRefusal()},
  };
  // Block 3 covers bytes 9,000,000 to 11,999,999 and has sound neighbours on both sides.
  const ListedBlock& bad = blocks[3];
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    writeChanged("damaged.xz", [&](std::vector<std::uint8_t>& xz) { row.damage(xz, bad); });
    XzBlocks* stream = nullptr;
    std::string error;
    std::unique_ptr<UnpackedFile> file = open("damaged.xz", stream, error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_NE(stream, nullptr);
    std::vector<std::uint8_t> sector(512);
    // The last sector of the block, at 11,999,488. Reaching it takes decoding the block to its
    // end, without which the wrong check value would not come to light.
    EXPECT_FALSE(file->read(bad.uncompressedOffset + kBlock - 512, sector));
    EXPECT_EQ(file->failure(), row.failure);
    // What the block gave before it failed is not kept, and it is not
    // decoded again.
    const std::uint64_t started = stream->blocksStarted();
    EXPECT_FALSE(file->read(bad.uncompressedOffset, sector));
    EXPECT_EQ(stream->blocksStarted(), started);
    // The sector that ends exactly where the bad block begins, then the first one after the bad
    // block.
    EXPECT_TRUE(readsAsOriginal(*file, bad.uncompressedOffset - 512));
    EXPECT_TRUE(readsAsOriginal(*file, bad.uncompressedOffset + kBlock));
    // Half of this sector lies in the sound block 2, yet the read fails as a whole.
    EXPECT_FALSE(file->read(bad.uncompressedOffset - 256, sector));
    // For a library the file ends where the damaged block begins, as a
    // stream read in order would.
    struct stat info {};
    // Asking for the descriptor changes what can be read afterwards, so the checks of the block
    // beyond the damage have to come before it.
    ASSERT_EQ(::fstat(file->descriptor(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), bad.uncompressedOffset);
    EXPECT_TRUE(readsAsOriginal(*file, bad.uncompressedOffset - 512));
    // The same offset was readable above; once the descriptor has been given out, the file ends at
    // 9,000,000.
    EXPECT_FALSE(file->read(bad.uncompressedOffset + kBlock, sector));
  }
}

// Opening already decodes the start of the first block, so these faults surface as open()'s error
// and there is no file to ask for a failure. A wrong check value would not show this way, as it is
// found only at the block's end.
TEST_F(XzBlocksTest, AFirstBlockThatFailsIsRefusedAtOpening) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string error;
  };
  // The damage functions capture this by reference; it outlives the loop that calls them.
  const ListedBlock first = blocks[0];
  const Case cases[] = {
      {"damaged compressed data",
       [&](std::vector<std::uint8_t>& xz) { xz[first.compressedOffset + first.headerSize] = 0x7F; },
       "the archive is damaged or truncated"},
      {"a dictionary past the memory limit",
       [&](std::vector<std::uint8_t>& xz) {
         ASSERT_TRUE(fixture::raiseXzDictionary(xz, first.compressedOffset));
       },
       xzMemoryRefusal()},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    writeChanged("damaged.xz", row.damage);
    XzBlocks* stream = nullptr;
    std::string error;
    EXPECT_EQ(open("damaged.xz", stream, error), nullptr);
    EXPECT_EQ(error, row.error);
  }
}

TEST_F(XzBlocksTest, BytesPastTheUnpackLimitAreUnreadable) {
  constexpr std::uint64_t kLimit = 10000000;  // inside the fourth block
  XzBlocks* stream = nullptr;
  std::string error;
  std::unique_ptr<UnpackedFile> file = open("disk.img.xz", stream, error, kLimit);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_NE(stream, nullptr);
  // Ends exactly at the limit, 1,000,000 bytes into the block that starts at 9,000,000.
  EXPECT_TRUE(readsAsOriginal(*file, kLimit - 512));
  const std::uint64_t started = stream->blocksStarted();
  std::vector<std::uint8_t> sector(512);
  // The limit works by position, not by the amount unpacked: far fewer than 10,000,000 bytes have
  // been unpacked by now, yet a read reaching 256 bytes past it fails. Neither refused read may
  // start a block.
  EXPECT_FALSE(file->read(kLimit - 256, sector));
  EXPECT_FALSE(file->read(kSize - 512, sector));
  EXPECT_EQ(stream->blocksStarted(), started);
  EXPECT_LE(file->unpacked(), kLimit);
}

// Uses plain TEST with its own directory, so the 16 MiB image is not built for it.
TEST(XzBlocksDiskTest, AFatDiskInManyBlocksListsAsMdirListsIt) {
  for (const char* tool : {"xz", "mdir", "sfdisk"}) {
    if (!fixture::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  fixture::TempTree work;
  ASSERT_EQ(fixture::makeSmallHardDisk(work.path("disk.img")), "");
  ASSERT_EQ(fixture::runShell(work.root(), "xz -T1 -0 --block-size=65536 -k disk.img"), "");
  // More than 60 blocks of 64 KiB, so the listing must find its way among many blocks; a failed
  // listing gives 0 and stops here too.
  ASSERT_GT(listBlocks(work.path("disk.img.xz")).size(), 60u);
  // mdir reads the uncompressed image, and the @@ suffix is the mtools way to give the byte offset
  // of the file system: 1 MiB, or sector 2048.
  EXPECT_EQ(fixture::rootDiffersFromMdir(work.path("disk.img.xz"), work.path("disk.img@@1048576")),
            "");
}

}  // namespace
}  // namespace kelmora::platform
