// SPDX-License-Identifier: GPL-3.0-or-later
// The libyal adapter over a stand-in library whose calls are recorded: the
// order handles close and free in, reads through the first handle, and
// stored names of every size.
#include "platform/disk/formats/libyal_disk.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelmora::platform {
namespace {

// What the stand-in library was asked, in order; handles are numbered 1, 2, ...
std::vector<std::string> calls;
LibyalHandle handles[4] = {};
std::size_t handlesMade = 0;

int fakeInitialize(LibyalHandle** handle, LibyalError**) {
  if (handlesMade == std::size(handles)) return -1;
  handles[handlesMade] = static_cast<LibyalHandle>(handlesMade + 1);
  *handle = &handles[handlesMade++];
  return 1;
}
int fakeClose(LibyalHandle* handle, LibyalError**) {
  calls.push_back("close " + std::to_string(*handle));
  return 0;
}
int fakeFree(LibyalHandle** handle, LibyalError**) {
  calls.push_back("free " + std::to_string(**handle));
  *handle = nullptr;
  return 1;
}
// Fills the buffer with the low byte of the offset.
ssize_t fakeRead(LibyalHandle* handle, void* buffer, std::size_t size, off64_t offset,
                 LibyalError**) {
  calls.push_back("read " + std::to_string(*handle) + " at " + std::to_string(offset));
  std::memset(buffer, static_cast<int>(offset & 0xff), size);
  return static_cast<ssize_t>(size);
}

constexpr LibyalCalls kFakeCalls = {
    .initialize = fakeInitialize, .close = fakeClose, .free = fakeFree, .read = fakeRead};

class LibyalDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    handlesMade = 0;
  }
};

TEST_F(LibyalDiskTest, ClosesTheOpenedHandlesChildrenFirstAndFreesEvery) {
  {
    LibyalDisk disk(kFakeCalls);
    ASSERT_NE(disk.append(), nullptr);
    disk.markOpened();
    ASSERT_NE(disk.append(), nullptr);
    disk.markOpened();
    ASSERT_NE(disk.append(), nullptr);  // its open failed: freed, never closed
    EXPECT_EQ(disk.length(), 3u);
    EXPECT_EQ(*disk.at(1), 2);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"close 1", "free 1", "close 2", "free 2", "free 3"}));
}

TEST_F(LibyalDiskTest, ReadsInsideTheDiskThroughTheFirstHandle) {
  LibyalDisk disk(kFakeCalls);
  ASSERT_NE(disk.append(), nullptr);
  ASSERT_NE(disk.append(), nullptr);
  disk.setSize(4096);
  std::vector<std::uint8_t> buffer(512);
  EXPECT_TRUE(disk.read(1024 + 7, buffer));
  EXPECT_EQ(buffer[0], 7);
  EXPECT_FALSE(disk.read(4096 - 511, buffer));
  EXPECT_TRUE(disk.read(4096, std::span<std::uint8_t>()));
  EXPECT_EQ(calls, (std::vector<std::string>{"read 1 at 1031"}));
}

// A stored name of a given size: `size` bytes, the last the terminator.
std::size_t nameSize = 0;
int fakeNameSize(int*, std::size_t* size, LibyalError**) {
  *size = nameSize;
  return nameSize == 99 ? -1 : 1;
}
int fakeName(int*, std::uint8_t* name, std::size_t size, LibyalError**) {
  std::memset(name, 'n', size);
  name[size - 1] = 0;
  return 1;
}

TEST_F(LibyalDiskTest, StoredNamesOfUnusableSizesAreEmpty) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"none", 0, ""},
      {"a short name", 4, "nnn"},
      {"the longest taken", 4096, std::string(4095, 'n')},
      {"too long", 4097, ""},
      {"size call fails", 99, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    nameSize = row.size;
    int owner = 0;
    EXPECT_EQ(libyalName(&owner, fakeNameSize, fakeName), row.expected);
  }
}

}  // namespace
}  // namespace kelmora::platform
