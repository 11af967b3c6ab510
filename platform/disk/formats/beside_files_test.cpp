// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the files a container names beside itself, and the sealed
// in-memory copies libraries open by path.
#include "platform/disk/formats/beside_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

// Checks the path search against a real folder tree, the masking of control bytes, and a memory
// copy reopened through its path. The search cases share one container, vm/child.vhd, and differ
// in the stored name; an expected empty string means that nothing acceptable was found. File
// contents play no part there, since locateBeside looks at the kind of file and not at its bytes.
TEST(BesideFiles, StoredPathThenItsNameBesideTheContainer) {
  kelmora::testing::TempTree tree;
  tree.directory("vm");
  tree.directory("vm/sub");
  tree.directory("vm/dir.vhd");
  const std::string child = tree.file("vm/child.vhd", "c");
  const std::string parent = tree.file("vm/parent.vhd", "p");
  const std::string nested = tree.file("vm/sub/base.vhd", "b");
  const std::string elsewhere = tree.file("elsewhere.vhd", "e");
  // The FIFO exists under the very name that is looked up, so it is refused for its kind and not
  // for being absent.
  ASSERT_EQ(::mkfifo(tree.path("vm/fifo.vhd").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string stored;
    std::string found;
  };
  const Case cases[] = {
      {"relative to the container's folder", "sub/base.vhd", nested},
      {"absolute, as written", elsewhere, elsewhere},
      {"absolute path that moved: its name beside", "/old/place/parent.vhd", parent},
      {"Windows path: its name beside", "C:\\VMs\\parent.vhd", parent},
      {"Windows relative path", ".\\parent.vhd", parent},
      {"a FIFO is never taken", "fifo.vhd", ""},
      {"a directory is never taken", "dir.vhd", ""},
      {"missing", "gone.vhd", ""},
      {"empty", "", ""},
      {"a name that is only dots", "C:\\..", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(locateBeside(row.stored, child), row.found);
  }
}

TEST(BesideFiles, PrintableReplacesControlBytesOnly) {
  // The explicit length of 12 counts each escape as one byte. Four are replaced (0x1b, newline,
  // 0x7f and tab), while the two bytes of the UTF-8 letter stay.
  EXPECT_EQ(printable(std::string("a\x1b[2J\nb\x7f\tc\xc3\xa9", 12)), "a?[2J?b??c\xc3\xa9");
}

TEST(BesideFiles, MemoryFileHoldsTheBytesSealedAgainstWriting) {
  // In fill's copy loop this size makes three full chunks of 1 MiB and a last one of 5 bytes.
  MemoryByteSource source(std::vector<std::uint8_t>(3 * 1024 * 1024 + 5, 0x5a));
  MemoryFile memory;
  ASSERT_TRUE(memory.fill(source));
  int fd = ::open(memory.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), source.size());
  std::uint8_t last = 0;
  // The last byte belongs to the short final chunk, so a copy that dropped or misplaced it fails
  // here.
  EXPECT_EQ(::pread(fd, &last, 1, static_cast<off_t>(source.size() - 1)), 1);
  EXPECT_EQ(last, 0x5a);
  ::close(fd);
  // Sealed: not even a writable descriptor can change it.
  int writable = ::open(memory.path().c_str(), O_RDWR | O_CLOEXEC);
  // Either outcome passes: the host may refuse the writable open, or allow it and have the seal
  // refuse the write.
  if (writable >= 0) {
    const std::uint8_t byte = 1;
    EXPECT_LT(::pwrite(writable, &byte, 1, 0), 0);
    ::close(writable);
  }
}

}  // namespace
}  // namespace kelmora::platform
