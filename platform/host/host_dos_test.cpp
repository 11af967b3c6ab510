// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated DOS over host directories: find first over drives with DOS
// path rules and no way out of a drive, the find-data block, the command
// tail, the version, drive settings, and read-only opens of host files.
#include "platform/host/host_dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::CurrentDirectory;
using kelmora::testing::TempTree;
using kelmora::testing::TimeZone;
using kelmora::testing::utc;

class HostDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.directory("drive");
    tree.directory("floppy");
    tree.directory("outside");
    tree.directory("work");
    tree.file("outside/SECRET.TXT", "secret");
    tree.file("drive/COMMAND.COM", std::string(25307, 'c'), 0644, utc(1988, 1, 2, 10, 0, 0));
    tree.file("drive/io.sys", std::string(22100, 'i'), 0444, utc(1987, 3, 18, 12, 0, 4));
    tree.file("drive/LONGNAME.TEXT", "x");
    tree.directory("drive/SUB");
    tree.file("drive/SUB/INNER.TXT", "inner");
    tree.symlink("../outside", "drive/ESCAPE");
    tree.symlink("../outside/SECRET.TXT", "drive/SECRET.TXT");
    tree.file("floppy/DISK.TXT", "disk");
    settings.drives[2] = tree.path("drive");
    settings.drives[0] = tree.path("floppy");
    settings.dosVersion = 0x1606;
  }

  std::unique_ptr<HostDos> create(const std::vector<std::string>& arguments = {}) {
    std::string error;
    std::unique_ptr<HostDos> dos = HostDos::create(settings, arguments, error);
    EXPECT_NE(dos, nullptr) << error;
    EXPECT_EQ(error, "");
    return dos;
  }

  // The name find first gives, or "" when it fails.
  static std::string find(HostDos& dos, const char* path, std::uint16_t mask = 0xFFFF) {
    std::uint8_t block[kFindDataSize] = {};
    dos.setTransferAddress(block);
    const DosResult result = dos.findFirst(path, mask);
    if (result.carry) return "";
    return reinterpret_cast<const char*>(block + 30);
  }

  TimeZone zone{"UTC0"};
  TempTree tree;
  Settings settings;
};

TEST_F(HostDosTest, FindFirstFollowsDosPathRulesWithinTheDrive) {
  const auto dos = create();
  struct Case {
    const char* path;
    std::uint16_t mask;
    const char* found;
  } cases[] = {
      {"C:\\COMMAND.COM", 0xFFFF, "COMMAND.COM"},
      {"\\command.com", 0xFFFF, "COMMAND.COM"},
      {"COMMAND.COM", 0, "COMMAND.COM"},
      // A lower-case host name is found by its DOS name and shown upper-cased.
      {"C:\\IO.SYS", 0xFFFF, "IO.SYS"},
      {"c:\\Io.SyS", 0xFFFF, "IO.SYS"},
      {"C:\\*.SYS", 0xFFFF, "IO.SYS"},
      {"C:\\*.*", 0xFFFF, "COMMAND.COM"},
      {"C:\\?O.*", 0xFFFF, "IO.SYS"},
      {"C:\\S*.*", 0xFFFF, "SUB"},
      {"C:\\S*.*", 0, ""},
      {"C:\\S*.*", 0x10, "SUB"},
      {"C:\\SUB\\INNER.TXT", 0xFFFF, "INNER.TXT"},
      {"C:\\sub\\.\\inner.txt", 0xFFFF, "INNER.TXT"},
      {"C:\\SUB\\..\\COMMAND.COM", 0xFFFF, "COMMAND.COM"},
      {"C:\\..\\..\\COMMAND.COM", 0xFFFF, "COMMAND.COM"},
      // DOS ignores what does not fit 8.3 in a name it is given.
      {"C:\\COMMAND.COMX", 0xFFFF, "COMMAND.COM"},
      {"C:\\LONGNAME.TEXT", 0xFFFF, ""},
      {"C:\\MISSING.COM", 0xFFFF, ""},
      {"C:\\..\\OUTSIDE\\SECRET.TXT", 0xFFFF, ""},
      {"C:\\ESCAPE\\SECRET.TXT", 0xFFFF, ""},
      {"C:\\ESCAPE", 0xFFFF, ""},
      {"C:\\SECRET.TXT", 0xFFFF, ""},
      {"C:\\SUB/../../outside/SECRET.TXT", 0xFFFF, ""},
      {"C:/COMMAND.COM", 0xFFFF, ""},
      {"A:\\DISK.TXT", 0xFFFF, "DISK.TXT"},
      {"a:disk.txt", 0xFFFF, "DISK.TXT"},
      {"B:\\DISK.TXT", 0xFFFF, ""},
      {"1:\\COMMAND.COM", 0xFFFF, ""},
      {"CC:\\COMMAND.COM", 0xFFFF, ""},
      {"C:\\", 0xFFFF, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(find(*dos, c.path, c.mask), c.found) << c.path;
}

TEST_F(HostDosTest, FindFirstFillsThePublishedLayoutAndFailureLeavesItAlone) {
  const auto dos = create();
  std::uint8_t block[kFindDataSize + 2];
  std::memset(block, 0xEE, sizeof block);
  dos->setTransferAddress(block);
  EXPECT_EQ(dos->getTransferAddress(), block);
  ASSERT_FALSE(dos->findFirst("C:\\IO.SYS", 0xFFFF).carry);
  EXPECT_EQ(block[21], attribute::kArchive | attribute::kReadOnly);
  const std::uint16_t time = (12 << 11) | (0 << 5) | 2;
  const std::uint16_t date = ((1987 - 1980) << 9) | (3 << 5) | 18;
  EXPECT_EQ(block[22] | (block[23] << 8), time);
  EXPECT_EQ(block[24] | (block[25] << 8), date);
  EXPECT_EQ(block[26] | (block[27] << 8) | (block[28] << 16) | (block[29] << 24), 22100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 30), 7), std::string("IO.SYS\0", 7));
  EXPECT_EQ(block[kFindDataSize], 0xEE);  // nothing written past the 43 bytes

  std::uint8_t before[sizeof block];
  std::memcpy(before, block, sizeof block);
  const DosResult missing = dos->findFirst("C:\\NOPE.SYS", 0xFFFF);
  EXPECT_TRUE(missing.carry);
  EXPECT_EQ(missing.ax, dos_error::kNoMoreFiles);
  EXPECT_EQ(dos->findFirst("B:\\X", 0xFFFF).ax, dos_error::kInvalidDrive);
  EXPECT_EQ(dos->findFirst("C:\\NODIR\\X", 0xFFFF).ax, dos_error::kPathNotFound);
  EXPECT_EQ(std::memcmp(before, block, sizeof block), 0);
}

TEST_F(HostDosTest, CommandTailFromTheArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"c:"}, " c:"},
      {{"a:", "extra words"}, " a: extra words"},
      {{"", "x"}, "  x"},
      {{std::string(200, 'x')}, " " + std::string(126, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tail \"" + c.tail + "\"");
    const auto dos = create(c.arguments);
    const std::uint8_t* psp = dos->programSegmentPrefix();
    ASSERT_EQ(psp[0x80], c.tail.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(psp + 0x81), c.tail.size()), c.tail);
    EXPECT_EQ(psp[0x81 + c.tail.size()], '\r');
  }
}

TEST_F(HostDosTest, VersionAndCurrentDrive) {
  settings.defaultDrive = 'A';
  const auto dos = create();
  EXPECT_EQ(dos->getVersion(), 0x1606);
  EXPECT_EQ(find(*dos, "\\DISK.TXT"), "DISK.TXT");
  EXPECT_EQ(find(*dos, "COMMAND.COM"), "");

  // A current drive that no setting names is the host's current directory.
  tree.file("work/HERE.TXT", "here");
  const CurrentDirectory inWork(tree.path("work"));
  settings.defaultDrive = 'E';
  const auto here = create();
  EXPECT_EQ(find(*here, "\\HERE.TXT"), "HERE.TXT");
  EXPECT_EQ(find(*here, "E:HERE.TXT"), "HERE.TXT");
  EXPECT_EQ(find(*here, "C:\\COMMAND.COM"), "COMMAND.COM");
  EXPECT_EQ(find(*here, "D:\\HERE.TXT"), "");
}

// Function 4Ch hands the status to the process end when one is set, and
// unwinds with it either way: an end that comes back must not let the
// program run on.
TEST_F(HostDosTest, TerminateGoesThroughTheProcessEndThenUnwinds) {
  const auto dos = create();
  std::vector<int> ended;
  struct Case {
    const char* name;
    bool withEnd;
    std::uint8_t status;
    std::vector<int> ends;
  } cases[] = {
      {"no end set", false, 3, {}},
      {"an end set", true, 7, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ended.clear();
    if (c.withEnd) dos->setProcessEnd([&](int status) { ended.push_back(status); });
    try {
      dos->terminate(c.status);
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.status, c.status);
    }
    EXPECT_EQ(ended, c.ends);
  }
}

TEST_F(HostDosTest, UnusableDriveSettingFailsCreateNamingTheVariable) {
  settings.drives[3] = tree.path("nowhere");
  std::string error;
  EXPECT_EQ(HostDos::create(settings, {}, error), nullptr);
  EXPECT_EQ(error, "KELMORA_DRIVE_D: " + tree.path("nowhere") +
                       " does not exist; it accepts a host directory, a FAT disk image or a "
                       "block device");
}

// A drive path is shown in the error as every setting's value is: control
// bytes replaced and cut after 60 characters, so the error is one line.
TEST_F(HostDosTest, UnusableDrivePathIsShownCleanedAndCut) {
  const std::string accepts = "; it accepts a host directory, a FAT disk image or a block device";
  const std::string longPath = "/" + std::string(100000, 'x');
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      {"escape and bell bytes", tree.path("x\x1b[31m\a"),
       "KELMORA_DRIVE_D: " + tree.path("x?[31m?") + " does not exist" + accepts},
      {"a newline", tree.path("one\ntwo"),
       "KELMORA_DRIVE_D: " + tree.path("one?two") + " does not exist" + accepts},
      {"100,000 characters", longPath,
       "KELMORA_DRIVE_D: /" + std::string(59, 'x') +
           "... cannot be reached: " + std::strerror(ENAMETOOLONG) + accepts},
      {"a long path with a partition suffix", longPath + "@2",
       "KELMORA_DRIVE_D: /" + std::string(59, 'x') +
           "... cannot be reached: " + std::strerror(ENAMETOOLONG) + accepts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.drives[3] = c.path;
    std::string error;
    EXPECT_EQ(HostDos::create(settings, {}, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

class HostDosOpenTest : public HostDosTest {
 protected:
  void SetUp() override {
    HostDosTest::SetUp();
    tree.file("work/KELMORA.DAT", "\"PC-DOS\",3.30\r\n", 0644, utc(1990, 5, 6, 7, 8, 10));
    tree.file("work/readonly.dat", "ro", 0444);
    tree.file("work/NOREAD.DAT", "nr", 0200);
    tree.directory("work/FOLDER");
    mkfifo(tree.path("work/PIPE").c_str(), 0644);
    tree.symlink("../outside/SECRET.TXT", "work/LINKED.DAT");
  }
};

TEST_F(HostDosOpenTest, OpensOnlyRegularFilesAndRefusesWriteAccessToReadOnlyOnes) {
  const CurrentDirectory inWork(tree.path("work"));
  const auto dos = create();
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::uint16_t error;  // 0: opens
  } cases[] = {
      {"KELMORA.DAT", 0x02, 0},
      {"kelmora.dat", 0x02, 0},
      {"KELMORA.DAT", 0x00, 0},
      {"KELMORA.DAT", 0x42, 0},
      // No write permission: read and write access is refused, as root too.
      {"READONLY.DAT", 0x02, dos_error::kAccessDenied},
      {"READONLY.DAT", 0x01, dos_error::kAccessDenied},
      {"READONLY.DAT", 0x00, 0},
      {"FOLDER", 0x00, dos_error::kAccessDenied},
      {"PIPE", 0x02, dos_error::kAccessDenied},
      {"LINKED.DAT", 0x00, 0},
      {"MISSING.DAT", 0x02, dos_error::kFileNotFound},
      {"KELMORA.DAT", 0x03, dos_error::kInvalidAccessCode},
      {"..\\work\\KELMORA.DAT", 0x02, dos_error::kFileNotFound},
      {"C:KELMORA.DAT", 0x02, dos_error::kFileNotFound},
      {"", 0x02, dos_error::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    const DosResult result = dos->open(c.name, c.mode);
    EXPECT_EQ(result.carry, c.error != 0) << c.name << " " << int(c.mode);
    if (c.error != 0) {
      EXPECT_EQ(result.ax, c.error) << c.name;
    }
    if (!result.carry) {
      EXPECT_FALSE(dos->close(result.ax).carry);
    }
  }
  if (geteuid() == 0) {
    // Root could open NOREAD.DAT for writing; it has write permission, so it opens.
    const DosResult result = dos->open("NOREAD.DAT", 0x02);
    EXPECT_FALSE(result.carry);
    if (!result.carry) dos->close(result.ax);
  }
}

TEST_F(HostDosOpenTest, ReadsTheBytesAndLeavesTheFileUnchanged) {
  const CurrentDirectory inWork(tree.path("work"));
  struct stat before {};
  ASSERT_EQ(stat("KELMORA.DAT", &before), 0);
  const auto dos = create();
  const DosResult opened = dos->open("KELMORA.DAT", 0x02);
  ASSERT_FALSE(opened.carry);
  std::string bytes;
  std::uint8_t buffer[4];
  for (;;) {
    const DosResult got = dos->read(opened.ax, buffer, sizeof buffer);
    ASSERT_FALSE(got.carry);
    if (got.ax == 0) break;
    EXPECT_LE(got.ax, 4);
    bytes.append(reinterpret_cast<char*>(buffer), got.ax);
  }
  EXPECT_EQ(bytes, "\"PC-DOS\",3.30\r\n");
  EXPECT_FALSE(dos->close(opened.ax).carry);
  EXPECT_TRUE(dos->close(opened.ax).carry);
  EXPECT_TRUE(dos->read(opened.ax, buffer, 1).carry);

  struct stat after {};
  ASSERT_EQ(stat("KELMORA.DAT", &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, before.st_size);
  std::ifstream file("KELMORA.DAT", std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "\"PC-DOS\",3.30\r\n");
}

// A table the host supplies (here from the setting) is the program's data:
// KELMORA.DAT opens on it for reading and writing although it is read-only,
// in place of the user's file; every other name keeps DOS's read-only rule.
TEST_F(HostDosOpenTest, TableFromTheSettingOpensAsAnOrdinaryFile) {
  const CurrentDirectory inWork(tree.path("work"));
  settings.dataFile = tree.file("outside/TABLE.DAT", "supplied\r\n", 0444);
  const auto dos = create();
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::uint16_t error;  // 0: opens on the supplied table
  } cases[] = {
      {"KELMORA.DAT", 0x02, 0},
      {"kelmora.dat", 0x01, 0},
      {"KELMORA.DAT", 0x00, 0},
      {"READONLY.DAT", 0x02, dos_error::kAccessDenied},
      {"KELMORA.DAT", 0x03, dos_error::kInvalidAccessCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
    const DosResult result = dos->open(c.name, c.mode);
    ASSERT_EQ(result.carry, c.error != 0);
    if (c.error != 0) {
      EXPECT_EQ(result.ax, c.error);
      continue;
    }
    std::uint8_t buffer[32] = {};
    const DosResult got = dos->read(result.ax, buffer, sizeof buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.ax), "supplied\r\n");
    EXPECT_FALSE(dos->close(result.ax).carry);
  }
}

// A record placed before the table is read first, then the table's own
// bytes, across reads of any size; the table opens, or is refused, as it is
// without it, and no other file shows the record.
TEST_F(HostDosOpenTest, RecordPlacedBeforeTheTableIsReadFirst) {
  const std::string record = "DR-DOS 6.0 (Aug 1991),3.31,50456,08/23/91,06:00:00\r\n";
  const std::string table = "\"PC-DOS\",3.30\r\n";
  const CurrentDirectory inWork(tree.path("work"));
  const auto readAll = [](HostDos& dos, std::uint16_t handle, std::uint16_t size) {
    std::string bytes;
    std::vector<std::uint8_t> buffer(size);
    for (;;) {
      const DosResult got = dos.read(handle, buffer.data(), size);
      EXPECT_FALSE(got.carry);
      if (got.carry || got.ax == 0) return bytes;
      bytes.append(reinterpret_cast<const char*>(buffer.data()), got.ax);
    }
  };
  for (const std::uint16_t size : std::initializer_list<std::uint16_t>{1, 7, 50, 1280}) {
    SCOPED_TRACE(size);
    const auto dos = create();
    dos->placeBeforeTable(record);
    const DosResult opened = dos->open("KELMORA.DAT", 0x02);
    ASSERT_FALSE(opened.carry);
    EXPECT_EQ(readAll(*dos, opened.ax, size), record + table);
    EXPECT_FALSE(dos->close(opened.ax).carry);
    const DosResult other = dos->open("READONLY.DAT", 0x00);
    ASSERT_FALSE(other.carry);
    EXPECT_EQ(readAll(*dos, other.ax, size), "ro");
    EXPECT_FALSE(dos->close(other.ax).carry);
  }
  // The user's table without write permission still fails the check's open.
  ASSERT_EQ(chmod("KELMORA.DAT", 0444), 0);
  const auto dos = create();
  dos->placeBeforeTable(record);
  const DosResult refused = dos->open("KELMORA.DAT", 0x02);
  EXPECT_TRUE(refused.carry);
  EXPECT_EQ(refused.ax, dos_error::kAccessDenied);
  const DosResult reading = dos->open("KELMORA.DAT", 0x00);
  ASSERT_FALSE(reading.carry);
  EXPECT_EQ(readAll(*dos, reading.ax, 1280), record + table);
  EXPECT_FALSE(dos->close(reading.ax).carry);
}

// The host reads ahead in large blocks; reads of any sizes still give the
// file's bytes in order, across the blocks, and at the end nothing until the
// file grows.
TEST_F(HostDosOpenTest, ReadsOfAnySizeGiveTheBytesInOrderAcrossReadAheadBlocks) {
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  tree.file("work/BIG.DAT", bytes);
  const CurrentDirectory inWork(tree.path("work"));
  const auto dos = create();
  const DosResult opened = dos->open("BIG.DAT", 0x02);
  ASSERT_FALSE(opened.carry);
  const std::uint16_t sizes[] = {1280, 1, 65535, 7, 4096, 65535, 1280, 0, 3};
  std::vector<std::uint8_t> buffer(65535);
  std::string got;
  for (std::size_t call = 0; got.size() < bytes.size() && call < 1000; ++call) {
    const std::uint16_t size = sizes[call % std::size(sizes)];
    const DosResult result = dos->read(opened.ax, buffer.data(), size);
    ASSERT_FALSE(result.carry);
    EXPECT_EQ(result.ax, std::min<std::size_t>(size, bytes.size() - got.size()));
    got.append(reinterpret_cast<const char*>(buffer.data()), result.ax);
  }
  EXPECT_TRUE(got == bytes) << "the bytes differ";
  EXPECT_EQ(dos->read(opened.ax, buffer.data(), 1280).ax, 0);
  std::FILE* file = std::fopen("BIG.DAT", "ab");
  ASSERT_NE(file, nullptr);
  std::fputs("more", file);
  std::fclose(file);
  const DosResult more = dos->read(opened.ax, buffer.data(), 1280);
  ASSERT_FALSE(more.carry);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), more.ax), "more");
  EXPECT_FALSE(dos->close(opened.ax).carry);
}

// A failed read-ahead block is tried again at the size asked: the DOS read
// gives the bytes when those can be read, and fails with access denied only
// when they cannot.
TEST_F(HostDosOpenTest, AFailedReadAheadBlockIsTriedAgainAtTheSizeAsked) {
  std::string bytes(3000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  tree.file("work/BIG.DAT", bytes);
  const CurrentDirectory inWork(tree.path("work"));
  const auto dos = create();
  std::vector<std::size_t> asked;
  std::size_t failing = HostDos::kReadAheadBytes;  // reads of this size fail; 0 for every read
  dos->setHostRead([&](int descriptor, std::uint8_t* into, std::size_t count) -> ssize_t {
    asked.push_back(count);
    if (failing == 0 || count == failing) {
      errno = EIO;
      return -1;
    }
    return ::read(descriptor, into, count);
  });
  const DosResult opened = dos->open("BIG.DAT", 0x00);
  ASSERT_FALSE(opened.carry);
  std::vector<std::uint8_t> buffer(1280);
  std::string got;
  for (int call = 0; call < 2; ++call) {
    const DosResult result = dos->read(opened.ax, buffer.data(), 1280);
    ASSERT_FALSE(result.carry) << "call " << call;
    ASSERT_EQ(result.ax, 1280) << "call " << call;
    got.append(reinterpret_cast<const char*>(buffer.data()), result.ax);
  }
  constexpr std::size_t kBlock = HostDos::kReadAheadBytes;
  EXPECT_EQ(asked, (std::vector<std::size_t>{kBlock, 1280, kBlock, 1280}));
  // Once blocks read again, the rest comes from one block, and the next
  // block finds the end.
  failing = 1;
  const DosResult rest = dos->read(opened.ax, buffer.data(), 1280);
  ASSERT_FALSE(rest.carry);
  EXPECT_EQ(rest.ax, 440);
  got.append(reinterpret_cast<const char*>(buffer.data()), rest.ax);
  EXPECT_TRUE(got == bytes) << "the bytes differ";
  EXPECT_EQ(asked, (std::vector<std::size_t>{kBlock, 1280, kBlock, 1280, kBlock, kBlock}));

  const DosResult again = dos->open("BIG.DAT", 0x00);
  ASSERT_FALSE(again.carry);
  failing = 0;
  const DosResult failed = dos->read(again.ax, buffer.data(), 1280);
  EXPECT_TRUE(failed.carry);
  EXPECT_EQ(failed.ax, dos_error::kAccessDenied);
  EXPECT_FALSE(dos->close(again.ax).carry);
  EXPECT_FALSE(dos->close(opened.ax).carry);
}

}  // namespace
}  // namespace kelmora::platform
