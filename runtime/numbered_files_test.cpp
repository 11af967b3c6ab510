// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered files over the fake platform and over real host files: every error
// code with its way, the buffer and refills, and a read-only data file refused
// even for root.
#include "runtime/numbered_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host_dos.h"
#include "runtime/display_driver.h"
#include "runtime/error_trap.h"
#include "runtime/field_reader.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"
#include "testing/temp_tree.h"

namespace kelmora::runtime {
namespace {

constexpr TextConstant kDataName("T.DAT");
constexpr TextConstant kMissing("MISSING.DAT");
constexpr TextConstant kReadOnly("RO.DAT");
// The two handlers have different continuations, so a caught transfer shows which of them received
// the error.
constexpr Continuation kGeneralHandler = 100;
constexpr Continuation kFileHandler = 1;

using kelmora::testing::temporary;

std::string letters(ErrorCode code) { return {code.first(), code.second()}; }

// The heap of 128 KiB has room for the largest buffer, 256 blocks of 128 bytes or 32768 bytes,
// together with names and fields.
class NumberedFilesTest : public kelmora::testing::RuntimeTest {
 protected:
  NumberedFilesTest() : RuntimeTest(128 * 1024) {}
  void SetUp() override {
    initRuntime(0);
    setDisplayMode(1);
  }
  // The file table is global and outlives the test. A slot left open would make the next test's
  // openFile raise "DF" for that number.
  void TearDown() override { resetFileTable(); }

  std::string row(int r) const { return fake.shownRow(r); }
};

// Errors in the use of a number, such as "NF", "DF", "BN", "CU" and "FU", go to slot 0 even though
// a handler is armed for file 1. "OE" and "EF" belong to a file and go to its own slot, or to slot
// 0 when that slot is not armed, as the case with file 2 shows.
TEST_F(NumberedFilesTest, ErrorCodesGoTheirWays) {
  // Two fields, so the third one asked for in the last case meets the end of the file.
  fake.addFile("T.DAT", "1,2\r\n");
  fake.addFile("RO.DAT", "1\r\n", true);
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* code;
    int slot;  // 0: the general way
  } cases[] = {
      {"number 0", [] { openFile(kDataName, 0, 0, 10, 0); }, "NF", 0},
      {"number 21", [] { openFile(kDataName, 0, 21, 10, 0); }, "NF", 0},
      {"open twice",
       [] {
         openFile(kDataName, 0, 1, 10, 0);
         openFile(kDataName, 0, 1, 10, 0);
       },
       "DF", 0},
      {"blocks below 0", [] { openFile(kDataName, 0, 1, -1, 0); }, "BN", 0},
      {"blocks above 256", [] { openFile(kDataName, 0, 1, 257, 0); }, "BN", 0},
      {"missing file", [] { openFile(kMissing, 0, 1, 10, 0); }, "OE", 1},
      {"read-only file in mode 0", [] { openFile(kReadOnly, 0, 1, 10, 0); }, "OE", 1},
      {"disarmed slot falls back", [] { openFile(kMissing, 0, 2, 10, 0); }, "OE", 0},
      {"close a free number", [] { closeFile(3); }, "CU", 0},
      {"close number 0", [] { closeFile(0); }, "NF", 0},
      {"select a free number", [] { selectInputFile(4); }, "FU", 0},
      {"select number 25", [] { selectInputFile(25); }, "NF", 0},
      {"read a free number",
       [] {
         std::int32_t value = 0;
         fileInputList<"l">(5, value);
       },
       "FU", 0},
      {"read past the end",
       [] {
         std::int32_t a = 0;
         std::int32_t b = 0;
         std::int32_t c = 0;
         openFile(kDataName, 0, 1, 10, 0);
         fileInputList<"lll">(1, a, b, c);
       },
       "EF", 1},
  };
  for (const Case& c : cases) {
    initRuntime(0);
    // Armed again for each case, because closeFile disarms the number it closes.
    armHandler(0, kGeneralHandler);
    armHandler(1, kFileHandler);
    try {
      c.action();
      ADD_FAILURE() << c.name << ": nothing raised";
    } catch (const HandlerTransfer& transfer) {
      EXPECT_EQ(letters(transfer.code), c.code) << c.name;
      EXPECT_EQ(transfer.slot, c.slot) << c.name;
      EXPECT_EQ(transfer.continuation, c.slot == 0 ? kGeneralHandler : kFileHandler) << c.name;
    }
    // Some cases leave file 1 open, among them the second open that raises "DF". Closing here
    // frees the number for the next case and lets the handle and block counts return to 0.
    closeAllFiles();
    EXPECT_EQ(fake.openHandles(), 0) << c.name;
    EXPECT_EQ(heap.heap().blocksInUse(), 0u) << c.name;
  }
}

TEST_F(NumberedFilesTest, FailedOpenLeavesTheNumberFree) {
  constexpr TextConstant kLater("LATER.DAT");
  armHandler(1, kFileHandler);
  // The file does not exist yet. By the time the open fails, the buffer of 1280 bytes and the copy
  // of the name have been allocated, and both must be released on the way out.
  EXPECT_THROW(openFile(kLater, 0, 1, 10, 0), HandlerTransfer);
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
  fake.addFile("LATER.DAT", "x\r\n");
  openFile(temporary("later.dat"), 0, 1, 10, 0);  // a temporary name is consumed
  // The trailing 2 is the DOS access byte for reading and writing, which openFile makes from mode
  // 0.
  EXPECT_EQ(fake.dosCalls().back(), "3D later.dat 2");
  closeFile(1);
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
}

// 256 blocks need 32768 bytes and the heap has 8192. The buffer is allocated before the file is
// opened, so it does not matter that T.DAT was not added. "OM" takes the general way, where no
// handler is armed, so the handler of file 1 is passed by and the program ends with the message on
// the screen.
TEST_F(NumberedFilesTest, NoMemoryForTheBufferRaisesOutOfMemory) {
  HeapScope small(8 * 1024);
  armHandler(1, kFileHandler);
  markLine(639);
  EXPECT_THROW(openFile(kDataName, 0, 1, 256, 0), platform::ProcessExit);
  EXPECT_EQ(row(0), "Error OM");
  EXPECT_EQ(small.heap().blocksInUse(), 0u);
}

TEST_F(NumberedFilesTest, CloseDisarmsAndReportsAFailedClose) {
  fake.addFile("T.DAT", "1\r\n");
  openFile(kDataName, 0, 1, 10, 0);
  armHandler(1, kFileHandler);
  closeFile(1);
  EXPECT_FALSE(handlerArmed(1));
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);

  openFile(kDataName, 0, 1, 10, 0);
  fake.failNextClose();
  // "CE" is raised the general way, after closeFile has disarmed the file's own slot, so slot 0
  // has to be armed to catch it.
  armHandler(0, kGeneralHandler);
  try {
    closeFile(1);
    ADD_FAILURE() << "no CE";
  } catch (const HandlerTransfer& transfer) {
    EXPECT_EQ(letters(transfer.code), "CE");
    EXPECT_EQ(transfer.slot, 0);
  }
  // The number is free after a failed close, its buffer released.
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
  // Would raise "DF" if the failed close had left the stream open.
  EXPECT_NO_THROW(openFile(kDataName, 0, 1, 10, 0));
  closeAllFiles();
}

TEST_F(NumberedFilesTest, CloseAllSkipsFreeNumbersInIncreasingOrder) {
  fake.addFile("T.DAT", "1\r\n");
  openFile(kDataName, 0, 7, 1, 0);
  openFile(kDataName, 0, 3, 1, 0);
  EXPECT_EQ(fake.openHandles(), 2);
  // Free numbers must be passed over, since closeFile raises "CU" for them.
  closeAllFiles();
  EXPECT_EQ(fake.openHandles(), 0);
  const auto& calls = fake.dosCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "3E"), 2);
  EXPECT_NO_THROW(closeAllFiles());
}

// With 10 blocks each read asks for 1280 bytes. The 3000 bytes arrive as 1280, 1280 and 440, and a
// fourth read finds the end. With 0 blocks there is no buffer and each read asks for a single
// byte, so 3 bytes take 4 reads.
TEST_F(NumberedFilesTest, EachRefillIsOneReadOfTheBufferSize) {
  struct Case {
    std::int16_t blocks;
    std::size_t fileBytes;
    std::vector<std::uint16_t> reads;
  } cases[] = {
      {10, 3000, {1280, 1280, 1280, 1280}},
      {1, 100, {128, 128}},
      {0, 3, {1, 1, 1, 1}},
      {256, 10, {32768, 32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.fileBytes) + " bytes");
    // A fresh fake clears the recorded reads and the previous T.DAT, so the counts belong to this
    // case alone.
    fake = kelmora::testing::FakePlatform();
    fake.addFile("T.DAT", std::string(c.fileBytes, 'x'));
    openFile(kDataName, 0, 1, c.blocks, 0);
    // Needed in each round, as closeFile disarms the slot. With no handler armed the error at the
    // end of the file would end the process instead of arriving as a HandlerTransfer.
    armHandler(1, kFileHandler);
    TextVar field;
    EXPECT_THROW(fileInputList<"s">(1, field), HandlerTransfer);
    // A second attempt at the end must raise again; the read counts cover both calls.
    EXPECT_THROW(fileInputList<"s">(1, field), HandlerTransfer);
    EXPECT_EQ(fake.readCounts(), c.reads) << c.blocks;
    closeFile(1);
  }
}
class HostDataFileTest : public NumberedFilesTest {
 protected:
  // The fake's console and a host DOS over the current directory, bound
  // while it lives.
  struct BoundHost {
    BoundHost(platform::Console& console, std::unique_ptr<platform::HostDos> hostDos)
        : dos(std::move(hostDos)), bound(console, *dos) {}
    // Must stay declared before bound: members are built in this order and destroyed in reverse,
    // and bound is given a reference to the object held here.
    std::unique_ptr<platform::HostDos> dos;
    kelmora::testing::BoundPlatform bound;
  };
  std::unique_ptr<BoundHost> hostPlatformFor() {
    std::string error;
    auto dos = platform::HostDos::create(platform::Settings{}, {}, error);
    EXPECT_NE(dos, nullptr) << error;
    auto host = std::make_unique<BoundHost>(fake, std::move(dos));
    setDisplayMode(1);
    return host;
  }
  kelmora::testing::TempTree tree;
};

TEST_F(HostDataFileTest, ReadOnlyDataFileFailsToOpenEvenForRoot) {
  tree.file("KELMORA.DAT", "\"PC-DOS\",3.30\r\n", 0444);
  // Entered before the host DOS is created, which works over the current directory.
  const kelmora::testing::CurrentDirectory inTree(tree.root());
  const auto host = hostPlatformFor();
  constexpr TextConstant kName("KELMORA.DAT");
  armHandler(1, kFileHandler);
  try {
    // Mode 0 asks for reading and writing. For root the operating system would allow that despite
    // the 0444 permissions, so the refusal cannot be left to it.
    openFile(kName, 0, 1, 10, 0);
    ADD_FAILURE() << "opened a read-only data file for update";
  } catch (const HandlerTransfer& transfer) {
    EXPECT_EQ(letters(transfer.code), "OE");
    EXPECT_EQ(transfer.slot, 1);
  }
  chmod(tree.path("KELMORA.DAT").c_str(), 0644);
  // The same number opens once the file is writable, so the refused open left the slot free.
  openFile(kName, 0, 1, 10, 0);
  TextVar name;
  double version = 0;
  // The quotes are not part of the text read, and 3.30 gives the same double as the literal 3.3.
  fileInputList<"sr">(1, name, version);
  EXPECT_EQ(name.view(), "PC-DOS");
  EXPECT_EQ(version, 3.3);
  closeFile(1);
}

TEST_F(HostDataFileTest, ReadingLeavesTheFileUnchanged) {
  const std::string bytes = "END,99,0,,,0,,,0,,,0,,\r\n";
  tree.file("KELMORA.DAT", bytes, 0644, 600000000);
  // Taken before the file is opened, so that the times can be compared down to the nanosecond
  // afterwards.
  struct stat before {};
  ASSERT_EQ(stat(tree.path("KELMORA.DAT").c_str(), &before), 0);
  {
    const kelmora::testing::CurrentDirectory inTree(tree.root());
    const auto host = hostPlatformFor();
    // The file is opened for update although it is only read, so an unwanted write would be
    // possible. The lower-case name still finds KELMORA.DAT.
    openFile(TextConstant("kelmora.dat"), 0, 1, 10, 0);
    armHandler(1, kFileHandler);
    TextVar text;
    // The line holds 14 fields, so 20 attempts are enough to run past the end, where the error
    // ends the loop.
    for (int i = 0; i < 20; ++i) {
      try {
        fileInputList<"s">(1, text);
      } catch (const HandlerTransfer&) {
        break;
      }
    }
    closeAllFiles();
  }
  struct stat after {};
  ASSERT_EQ(stat(tree.path("KELMORA.DAT").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, static_cast<off_t>(bytes.size()));
  std::FILE* file = std::fopen(tree.path("KELMORA.DAT").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // One byte longer than expected, so that a file that had grown would give a longer string and
  // fail the comparison.
  std::string content(bytes.size() + 1, '\0');
  content.resize(std::fread(content.data(), 1, content.size(), file));
  std::fclose(file);
  EXPECT_EQ(content, bytes);
}

}  // namespace
}  // namespace kelmora::runtime
