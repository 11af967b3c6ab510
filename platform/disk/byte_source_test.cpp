// SPDX-License-Identifier: GPL-3.0-or-later
// Byte sources: bounds of reads, and host files opened read-only.
#include "platform/disk/byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/hang_guard.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

namespace fs = std::filesystem;

// Each case sizes its buffer to the length it asks for, since read() takes the length from the
// span. An empty read is allowed at offset 5, the very end, but refused at 6. The last two cases
// would wrap if offset and length were simply added: UINT64_MAX - 1 plus 4 gives 2, which looks
// like a place inside five bytes.
TEST(ByteSource, ReadsOnlyInsideTheSource) {
  MemoryByteSource source({1, 2, 3, 4, 5});
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    bool ok;
  };
  const Case cases[] = {
      {0, 5, true},  {4, 1, true},  {5, 0, true},           {0, 6, false},
      {5, 1, false}, {6, 0, false}, {UINT64_MAX, 1, false}, {UINT64_MAX - 1, 4, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buffer(c.length);
    EXPECT_EQ(source.read(c.offset, buffer), c.ok) << c.offset << "+" << c.length;
  }
  std::vector<std::uint8_t> buffer(2);
  ASSERT_TRUE(source.read(3, buffer));
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{4, 5}));
  // The same edge checked on the helper itself: an empty range at the very end is inside, while 1
  // + UINT64_MAX wraps to 0 and must still be refused.
  EXPECT_TRUE(rangeInside(UINT64_MAX, 0, UINT64_MAX));
  EXPECT_FALSE(rangeInside(1, UINT64_MAX, UINT64_MAX));
}

// Units are 64 bytes here. In "over three", offset 100 is unit 1 at byte 36, so the first piece
// takes the 28 bytes left there, the next takes a whole unit, and the last takes 8, which makes
// 100 in all.
TEST(ByteSource, ReadsAreCutAtEveryUnitBoundary) {
  struct Piece {
    std::uint64_t index;
    std::uint64_t inUnit;
    std::size_t start;  // in the buffer
    std::size_t length;
    bool operator==(const Piece&) const = default;
  };
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"inside one unit", 10, 20, {{0, 10, 0, 20}}},
      {"a whole unit", 64, 64, {{1, 0, 0, 64}}},
      {"across two", 60, 8, {{0, 60, 0, 4}, {1, 0, 4, 4}}},
      {"over three", 100, 100, {{1, 36, 0, 28}, {2, 0, 28, 64}, {3, 0, 92, 8}}},
      {"nothing", 64, 0, {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> buffer(row.length);
    std::vector<Piece> seen;
    EXPECT_TRUE(forEachUnit(
        row.offset, buffer, 64,
        [&](std::uint64_t index, std::uint64_t inUnit, std::span<std::uint8_t> part) {
          // The start comes from pointer distance, so this also proves that each part is a view
          // into the caller's own buffer and not a separate block.
          seen.push_back(
              {index, inUnit, static_cast<std::size_t>(part.data() - buffer.data()), part.size()});
          return true;
        }));
    EXPECT_EQ(seen, row.pieces);
  }
  // The first piece that fails ends the read.
  std::vector<std::uint8_t> buffer(200);
  int calls = 0;
  // 200 bytes would need four pieces, for units 0 to 3. The callback refuses unit 1, so it must
  // run exactly twice and the whole read must report failure.
  EXPECT_FALSE(
      forEachUnit(0, buffer, 64, [&](std::uint64_t index, std::uint64_t, std::span<std::uint8_t>) {
        ++calls;
        return index != 1;
      }));
  EXPECT_EQ(calls, 2);
}

// The access mode of the descriptor this process holds for `path`.
std::optional<int> accessModeOfOpenFile(const std::string& path) {
  for (const auto& link : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // With an error code, a link that cannot be read gives an empty path instead of throwing, so
    // it simply fails to match.
    if (fs::read_symlink(link.path(), error) != fs::path(path)) continue;
    std::ifstream info("/proc/self/fdinfo/" + link.path().filename().string());
    std::string key;
    std::string value;
    while (info >> key >> value) {
      // The kernel prints the flags in octal, hence base 8. The mask drops flags such as O_CLOEXEC
      // and leaves only the read/write mode.
      if (key == "flags:") return std::stoi(value, nullptr, 8) & O_ACCMODE;
    }
  }
  return std::nullopt;
}

TEST(ByteSource, HostFileIsOpenedReadOnly) {
  const kelmora::testing::TempTree tree;
  const std::string pattern = tree.root();
  std::string path = tree.path("image.bin");
  // The temporary stream is flushed and closed at the end of this statement, so the later search
  // through the descriptors cannot find this writing handle.
  std::ofstream(path, std::ios::binary) << "ABCDEFGH";
  {
    // The inner scope destroys the source before the descriptor is looked for again below.
    ByteSourceOpening opening = openFileByteSource(path);
    ASSERT_NE(opening.source, nullptr) << opening.error;
    EXPECT_EQ(accessModeOfOpenFile(path), O_RDONLY);
    EXPECT_EQ(opening.source->size(), 8u);
    std::vector<std::uint8_t> buffer(3);
    ASSERT_TRUE(opening.source->read(5, buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "FGH");
    // Bytes 6 to 8 are wanted but the last one is 7, so the read is refused as a whole rather than
    // shortened.
    EXPECT_FALSE(opening.source->read(6, buffer));
  }
  EXPECT_EQ(accessModeOfOpenFile(path), std::nullopt) << "closed with the source";

  ByteSourceOpening directory = openFileByteSource(pattern);
  EXPECT_EQ(directory.source, nullptr);
  EXPECT_EQ(directory.error, pattern + " is neither a regular file nor a block device");
  ByteSourceOpening missing = openFileByteSource(pattern + "/none");
  EXPECT_EQ(missing.source, nullptr);
  EXPECT_EQ(missing.error, pattern + "/none cannot be opened: No such file or directory");
}

TEST(ByteSource, FifoIsRefusedWithoutWaitingForAWriter) {
  const kelmora::testing::TempTree tree;
  const std::string fifo = tree.path("swapped.img");
  // Nobody opens the writing end, so an ordinary blocking open for reading would wait here for
  // ever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(kelmora::testing::outcomeWithin(30, [&] { return openFileByteSource(fifo).error; }),
            fifo + " is neither a regular file nor a block device");
}

// The descriptor this process holds for `path`, or -1.
int descriptorOf(const std::string& path) {
  for (const auto& link : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(link.path(), error) == fs::path(path)) {
      return std::stoi(link.path().filename().string());
    }
  }
  return -1;
}

// A host read that fails, or that finds the file shorter than at opening,
// fails the read of the source.
TEST(ByteSource, FailedHostReadFailsTheRead) {
  const kelmora::testing::TempTree tree;
  const std::string path = tree.file("image.bin", std::string(4096, 'x'));
  std::vector<std::uint8_t> buffer(512);
  {
    ByteSourceOpening opening = openFileByteSource(path);
    ASSERT_NE(opening.source, nullptr) << opening.error;
    ASSERT_TRUE(opening.source->read(1024, buffer));
    // The source's descriptor now names a directory, whose reads the host refuses.
    const int held = descriptorOf(path);
    ASSERT_GE(held, 0);
    const int directory = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    // dup2 puts the directory behind the same descriptor number, so the source goes on using its
    // number without noticing the change.
    ASSERT_EQ(::dup2(directory, held), held);
    ::close(directory);
    ASSERT_FALSE(opening.source->read(1024, buffer));
  }
  ByteSourceOpening opening = openFileByteSource(path);
  ASSERT_NE(opening.source, nullptr) << opening.error;
  // The file shrinks after it was opened at 4096 bytes. Bytes 3072 to 3583 lie inside that old
  // size but past the new end at 2048, so only the host read can reveal that they are gone.
  ASSERT_EQ(::truncate(path.c_str(), 2048), 0);
  EXPECT_TRUE(opening.source->read(1024, buffer)) << "the bytes still there";
  EXPECT_FALSE(opening.source->read(3072, buffer)) << "beyond the file's new end";
}

}  // namespace
}  // namespace kelmora::platform
