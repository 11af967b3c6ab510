// Byte sources: bounds of reads, and host files opened read-only.
#include "platform/disk/byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_TRUE(rangeInside(UINT64_MAX, 0, UINT64_MAX));
  EXPECT_FALSE(rangeInside(1, UINT64_MAX, UINT64_MAX));
}

// The access mode of the descriptor this process holds for `path`.
std::optional<int> accessModeOfOpenFile(const std::string& path) {
  for (const auto& link : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(link.path(), error) != fs::path(path)) continue;
    std::ifstream info("/proc/self/fdinfo/" + link.path().filename().string());
    std::string key;
    std::string value;
    while (info >> key >> value) {
      if (key == "flags:") return std::stoi(value, nullptr, 8) & O_ACCMODE;
    }
  }
  return std::nullopt;
}

TEST(ByteSource, HostFileIsOpenedReadOnly) {
  const kelmora::testing::TempTree tree;
  const std::string pattern = tree.root();
  std::string path = tree.path("image.bin");
  std::ofstream(path, std::ios::binary) << "ABCDEFGH";
  {
    ByteSourceOpening opening = openFileByteSource(path);
    ASSERT_NE(opening.source, nullptr) << opening.error;
    EXPECT_EQ(accessModeOfOpenFile(path), O_RDONLY);
    EXPECT_EQ(opening.source->size(), 8u);
    std::vector<std::uint8_t> buffer(3);
    ASSERT_TRUE(opening.source->read(5, buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "FGH");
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
    ASSERT_EQ(::dup2(directory, held), held);
    ::close(directory);
    ASSERT_FALSE(opening.source->read(1024, buffer));
  }
  ByteSourceOpening opening = openFileByteSource(path);
  ASSERT_NE(opening.source, nullptr) << opening.error;
  ASSERT_EQ(::truncate(path.c_str(), 2048), 0);
  EXPECT_TRUE(opening.source->read(1024, buffer)) << "the bytes still there";
  EXPECT_FALSE(opening.source->read(3072, buffer)) << "beyond the file's new end";
}

}  // namespace
}  // namespace kelmora::platform
