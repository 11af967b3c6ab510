// SPDX-License-Identifier: GPL-3.0-or-later
// The whole check on the in-memory platform: every screen row, attribute and
// bell that the report is made of, and the exit status of each way out.
#include "checker/checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/screen/cp437.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/expected_screens.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::checker {
namespace {

using kelmora::testing::allClearLine;
using kelmora::testing::allClearRows;
using kelmora::testing::BoundPlatform;
using kelmora::testing::FakeEntry;
using kelmora::testing::FakePlatform;
using kelmora::testing::joinedRows;
using kelmora::testing::kEndMarker;
using kelmora::testing::kTakeTwoLine;
using kelmora::testing::readErrorRows;
using kelmora::testing::reportedVersionLine;
using kelmora::testing::sizeAdviceRows;

// DOS directory date: years since 1980 from bit 9, the month from bit 5, the day in the low five
// bits. 01/02/88 is 8 << 9 | 1 << 5 | 2, which is 1022h.
constexpr std::uint16_t packDate(int month, int day, int year) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// DOS directory time: hours from bit 11, minutes from bit 5, seconds in steps of two, so an odd
// second is rounded down. 09:30:00 is 9 << 11 | 30 << 5, which is 4BC0h.
constexpr std::uint16_t packTime(int hours, int minutes, int seconds) {
  return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// The worked example's record, whose screens the tests expect.
const std::string& kRecord = kelmora::testing::kExampleRecord;

// A row as the text and cells screens show it: the fake's code page 437
// bytes from 80h up as their UTF-8 glyphs, the others as they are.
std::string row(const FakePlatform& fake, int r) {
  std::string shown;
  for (const char c : fake.shownRow(r)) {
    // char may be signed, and then a byte from 80h up would be negative and pass the test below as
    // plain ASCII.
    const auto code = static_cast<std::uint8_t>(c);
    if (code < 0x80) {
      shown.push_back(c);
    } else {
      shown += platform::cp437ToUtf8(code);
    }
  }
  return shown;
}

// Rows from `first` on, trailing blanks cut, up to the last non-empty one.
std::vector<std::string> rowsFrom(const FakePlatform& fake, int first) {
  // The result can be shorter than 25 - first, or empty, so an expected list must not end in blank
  // rows. Blank rows at the start or between others are kept.
  std::vector<std::string> result;
  for (int r = first; r < 25; ++r) result.push_back(row(fake, r));
  while (!result.empty() && result.back().empty()) result.pop_back();
  return result;
}

// The program's own heap size, so that the check runs as the program runs it.
class CheckerTest : public kelmora::testing::RuntimeTest {
 protected:
  CheckerTest() : RuntimeTest(runtime::Heap::kProgramCapacity) {}

  // The default stamps are the ones the example record holds, so a file added without stamps draws
  // no stamp warning.
  void addFile(const std::string& directory, const std::string& name, std::uint32_t size,
               std::uint16_t date = packDate(1, 2, 1988), std::uint16_t time = packTime(10, 0, 0)) {
    fake.addEntry(directory, FakeEntry{name, 0x27, time, date, size});
  }
  // The sizes are the example record's and add up to its total of 77000.
  void addCleanSystem(const std::string& directory = "") {
    addFile(directory, "COMMAND.COM", 25000);
    addFile(directory, "SYSFILEA.COM", 22000);
    addFile(directory, "SYSFILEB.COM", 30000);
  }
  // A run ends by throwing ProcessExit, so the status comes from the catch. The -1 differs from
  // the statuses 0 and 3 that the tests expect.
  int run() {
    try {
      runChecker();
    } catch (const platform::ProcessExit& exit) {
      return exit.status;
    }
    return -1;
  }
  std::vector<std::string> rows(int first) { return rowsFrom(fake, first); }

  // The last `count` rows of the screen, trailing blanks cut; the bottom
  // row is where the final line end left the cursor.
  std::vector<std::string> lastRows(int count) {
    // Unlike rows(), this keeps blank rows at the end, so expected lists have to spell them out as
    // empty strings. A count of 20 starts at row 5.
    std::vector<std::string> result;
    for (int r = 25 - count; r < 25; ++r) result.push_back(row(fake, r));
    return result;
  }
};

TEST_F(CheckerTest, CleanSystemGivesTheAllClear) {
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  addCleanSystem();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(0), kelmora::testing::belowTitleBox(kelmora::testing::exampleAllClearRows()));
  // A bell accompanies each stamp warning and the danger verdict, so an empty list shows that
  // neither came up.
  EXPECT_TRUE(fake.grid().bells().empty());
  EXPECT_EQ(fake.openHandles(), 0);
}

// The shell differs in size, date and time, so both stamp warnings, one size complaint and the
// danger verdict appear. The total is 77100 against 77000.
TEST_F(CheckerTest, LongerShellWithNewStampsGivesTheDangerReport) {
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  addFile("", "COMMAND.COM", 25100, packDate(5, 1, 1988), packTime(9, 30, 0));
  addFile("", "SYSFILEA.COM", 22000);
  addFile("", "SYSFILEB.COM", 30000);
  // Answers the one pause, which follows the shell's complaint; the system files have their right
  // sizes.
  fake.queueInput("");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(8), kelmora::testing::longerShellDangerRows());
  for (const auto& [highlighted, attributes] : kelmora::testing::longerShellDangerAttributes()) {
    EXPECT_EQ(fake.rowAttributes(highlighted), attributes) << "row " << highlighted;
  }
  const std::vector<kelmora::testing::ScreenBell> expected = kelmora::testing::longerShellBells();
  const auto& bells = fake.grid().bells();
  // Stops the test on a different count, because the loop indexes both lists.
  ASSERT_EQ(bells.size(), expected.size());
  for (std::size_t bell = 0; bell < bells.size(); ++bell) {
    EXPECT_EQ(bells[bell].row, expected[bell].row) << "bell " << bell;
    EXPECT_EQ(bells[bell].column, expected[bell].column) << "bell " << bell;
  }
}

// Covers a quoted first field, a version written as 3.30 but shown as 3.3, and system file names
// taken from the record. Rows 9 to 11 hold the three "Found:" lines, so the verdict is on row 12.
TEST_F(CheckerTest, ReferenceWorkedExampleSelectsTheQuotedRecord) {
  fake.addFile("KELMORA.DAT",
               "\"PC-DOS\",3.30,25000,01/02/88,10:00:00,22000,01/03/88,10:00:00,30000,01/02/88,"
               "10:00:00,77000,SYSA.COM,SYSB.COM\r\n" +
                   kEndMarker);
  // The sizes and stamps repeat the record's, including 01/03/88 for SYSA.COM alone, so no warning
  // or pause moves the verdict to another row.
  addFile("", "COMMAND.COM", 25000);
  addFile("", "SYSA.COM", 22000, packDate(1, 3, 1988));
  addFile("", "SYSB.COM", 30000);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(fake, 12), allClearLine("PC-DOS", "3.3"));
}

TEST_F(CheckerTest, UnknownVersionEndsWithTheApology) {
  // 14h is minor 20 and 03h is major 3, which gives 3.2. The only record is for 3.3, so the search
  // runs on to the end marker.
  fake.setVersion(0x1403);  // DOS 3.20
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  addCleanSystem();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(9), kelmora::testing::unknownVersionRows("3.2"));
}

TEST_F(CheckerTest, EndOfFileBeforeTheEndMarkerIsAReadError) {
  // As no record matches 3.2, the search goes past the last record and meets the end of the file.
  fake.setVersion(0x1403);
  fake.addFile("KELMORA.DAT", kRecord);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(9), joinedRows({{reportedVersionLine("3.2")}, readErrorRows()}));
}

// A failed read of the data file ends it as its end does: the read error.
TEST_F(CheckerTest, FailedReadOfTheDataFileIsAReadError) {
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  addCleanSystem();
  // The system files are in place and the record matches, so the failed read alone brings the
  // error.
  fake.failNextRead();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(10), readErrorRows());
}

TEST_F(CheckerTest, MissingAndReadOnlyDataFilesAreBothNotFound) {
  for (const bool readOnly : {false, true}) {
    // Each pass has its own platform, so neither the screen nor the files of the first pass reach
    // the second.
    FakePlatform local;
    const BoundPlatform bound(local);
    // The first pass has no data file and the second a read-only one; both have to show the same
    // rows and end with status 0.
    if (readOnly) local.addFile("KELMORA.DAT", kRecord + kEndMarker, true);
    int status = -1;
    try {
      runChecker();
    } catch (const platform::ProcessExit& exit) {
      status = exit.status;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rowsFrom(local, 10), kelmora::testing::missingTableRows());
  }
}

// The first record matches the version, but its SYSFILEA.COM is not on the drive, so the record
// after it is used. That one's sizes fit IO.SYS and MSDOS.SYS, and the run ends in the all clear.
TEST_F(CheckerTest, FallbackRecordIsUsedWhenSystemFileAIsAbsent) {
  fake.addFile("KELMORA.DAT", kRecord + kelmora::testing::kFallbackRecord + kEndMarker);
  addFile("", "COMMAND.COM", 25000);
  addFile("", "IO.SYS", 22000);
  addFile("", "MSDOS.SYS", 30000);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(9), kelmora::testing::fallbackAllClearRows());
}

TEST_F(CheckerTest, UsageBranchNamesTheDriveOrTheDefaultDrive) {
  struct Case {
    std::string tail;
    std::string where;
  };
  // The data file is there but no system files are, so each case reaches the usage text. Accepted
  // tails are named in capitals, " C:~D:" as a whole; refused ones count as no drive.
  for (const Case& c : std::vector<Case>{{"", "the default drive."},
                                         {" a:", "drive A:"},
                                         {" C:~D:", "drive C:~D:"},
                                         {" G:", "the default drive."},
                                         {" C:\\", "the default drive."}}) {
    SCOPED_TRACE("tail \"" + c.tail + "\"");
    FakePlatform local;
    const BoundPlatform bound(local);
    local.setCommandTailBytes(c.tail);
    local.addFile("KELMORA.DAT", kRecord + kEndMarker);
    try {
      runChecker();
    } catch (const platform::ProcessExit&) {
    }
    // The usage text starts on row 11, where the version line and the blank row under it leave the
    // cursor.
    EXPECT_EQ(rowsFrom(local, 11), kelmora::testing::usageRows(c.where))
        << "tail \"" << c.tail << "\"";
  }
}

TEST_F(CheckerTest, AcceptedDriveArgumentPrefixesEverySearch) {
  fake.setCommandTailBytes(" a:");
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  // The files exist under A: only, so the all clear already shows that the searches used the
  // prefix.
  addCleanSystem("A:");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(fake, 12), allClearLine("PC-DOS", "3.3"));
  // The call log also has to hold function 4Eh, find first file, with the full path of the shell.
  EXPECT_NE(std::find(fake.dosCalls().begin(), fake.dosCalls().end(), "4E A:\\COMMAND.COM"),
            fake.dosCalls().end());
}

TEST_F(CheckerTest, OverlongFieldIsAnUntrappedErrorWithItsLine) {
  struct Case {
    std::string data;
    int line;  // of the statement that reads the field
  };
  // One character more than the 16380 a field may have.
  const std::string huge(16381, 'X');
  const std::string fallback =
      "PC-DOS,3.3,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00,"
      "77000,MISSING.SYS,SYSFILEB.COM\r\n";
  // A record for another version, passed over by the search, raises as any other.
  const std::string other = "MS-DOS,5.0,1,,,2,,,3,,,6,IO.SYS," + huge + "\r\n";
  for (const Case& c : std::vector<Case>{{huge + "\r\n" + kRecord, 644},
                                         {other + kRecord, 644},
                                         {fallback + huge + "\r\n", 653}}) {
    SCOPED_TRACE(c.line);
    FakePlatform local;
    const BoundPlatform bound(local);
    local.addFile("KELMORA.DAT", c.data);
    int status = -1;
    try {
      runChecker();
    } catch (const platform::ProcessExit& exit) {
      status = exit.status;
    }
    // An untrapped error exits with 3, while the handled ends, the read error among them, exit
    // with 0.
    EXPECT_EQ(status, 3);
    std::vector<std::string> shown;
    for (int r = 0; r < 25; ++r) shown.push_back(row(local, r));
    // The row of the message depends on what was shown before, so it is looked up. The assertion
    // after it makes sure that the row below exists, as two rows are compared.
    const auto error = std::find(shown.begin(), shown.end(), "Error SL");
    ASSERT_LT(error + 1, shown.end());
    EXPECT_EQ(std::vector<std::string>(error, error + 2),
              kelmora::testing::untrappedErrorRows(c.line));
  }
}

// The shell and system file A each pause, B does not. The sizes are off by +1, +1 and -2, so the
// total is still 77000 and the report ends in the all clear.
TEST_F(CheckerTest, AllThreeSizesWrongGiveOneLeadInAndTwoPauses) {
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  addFile("", "COMMAND.COM", 25001);
  addFile("", "SYSFILEA.COM", 22001);
  addFile("", "SYSFILEB.COM", 29998);
  // One reply per pause; the first is not empty, to show that the text typed makes no difference.
  fake.queueInput("anything");
  fake.queueInput("");
  EXPECT_EQ(run(), 0);
  // Each pause's prompt is erased and the next complaint takes the empty row
  // under the size line; the report has scrolled, so compare its last rows.
  EXPECT_EQ(lastRows(20), joinedRows({
                              {"Found: COMMAND.COM, 25001 bytes, 01/02/88 10:00:00",
                               "Found: SYSFILEA.COM, 22001 bytes, 01/02/88 10:00:00",
                               "Found: SYSFILEB.COM, 29998 bytes, 01/02/88 10:00:00", kTakeTwoLine},
                              sizeAdviceRows("COMMAND.COM", "PC-DOS 3.3", 25001, 25000),
                              sizeAdviceRows("SYSFILEA.COM", "PC-DOS 3.3", 22001, 22000),
                              sizeAdviceRows("SYSFILEB.COM", "PC-DOS 3.3", 29998, 30000),
                              {""},
                              allClearRows("PC-DOS", "3.3", 77000),
                              {""},
                          }));
  // Function 0Ah is the DOS buffered line input, so its count is the number of pauses.
  EXPECT_EQ(std::count(fake.dosCalls().begin(), fake.dosCalls().end(), "0A"), 2);
}

// Without a complaint about the shell, both system files print the lead-in. Only system file A
// pauses, so one reply is queued. The total is 25000 + 22001 + 30001 = 77002.
TEST_F(CheckerTest, OnlySystemFilesWrongGiveTheLeadInTwice) {
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  addFile("", "COMMAND.COM", 25000);
  addFile("", "SYSFILEA.COM", 22001);
  addFile("", "SYSFILEB.COM", 30001);
  fake.queueInput("");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(lastRows(21), joinedRows({
                              {"Found: COMMAND.COM, 25000 bytes, 01/02/88 10:00:00",
                               "Found: SYSFILEA.COM, 22001 bytes, 01/02/88 10:00:00",
                               "Found: SYSFILEB.COM, 30001 bytes, 01/02/88 10:00:00", kTakeTwoLine},
                              sizeAdviceRows("SYSFILEA.COM", "PC-DOS 3.3", 22001, 22000),
                              {kTakeTwoLine},
                              sizeAdviceRows("SYSFILEB.COM", "PC-DOS 3.3", 30001, 30000),
                              {"", ""},
                              kelmora::testing::dangerVerdictRows("3.3", 77002, 77000),
                              {"", ""},
                          }));
}

// SYSFILEA.COM is the only file present. The missing shell shows its stamps because mainSequence
// searched for it just before, and the missing SYSFILEB.COM shows them because it was inspected
// last. The stamps equal the record's, so no warning appears.
TEST_F(CheckerTest, MissingFilesShowSizeZeroAndTheStampsOfTheFileFoundBefore) {
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  addFile("", "SYSFILEA.COM", 22000, packDate(1, 2, 1988), packTime(10, 0, 0));
  // For the pause after the shell's complaint; B's complaint has none.
  fake.queueInput("");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(lastRows(20), joinedRows({
                              {"Found: , 0 bytes, 01/02/88 10:00:00",
                               "Found: SYSFILEA.COM, 22000 bytes, 01/02/88 10:00:00",
                               "Found: , 0 bytes, 01/02/88 10:00:00", kTakeTwoLine},
                              sizeAdviceRows("COMMAND.COM", "PC-DOS 3.3", 0, 25000),
                              sizeAdviceRows("SYSFILEB.COM", "PC-DOS 3.3", 0, 30000),
                              {"", ""},
                              kelmora::testing::dangerVerdictRows("3.3", 22000, 77000),
                              {"", ""},
                          }));
}

TEST_F(CheckerTest, ZeroStampsInTheRecordSkipOnlyTheirComparisons) {
  // COMMAND.COM's time and file A's date and time are skipped at zero; file
  // B's zero time is compared like any other: the rules differ per file on
  // purpose.
  fake.addFile("KELMORA.DAT",
               "PC-DOS,3.3,25000,01/02/88,00:00:00,22000,00/00/00,00:00:00,30000,01/02/88,"
               "00:00:00,77000,SYSFILEA.COM,SYSFILEB.COM\r\n" +
                   kEndMarker);
  addFile("", "COMMAND.COM", 25000, packDate(1, 2, 1988), packTime(11, 0, 0));
  addFile("", "SYSFILEA.COM", 22000, packDate(7, 7, 1990), packTime(11, 0, 0));
  // This file's row is 51 characters long before the warning. "WARNING: " adds 9 and " TIMESTAMP
  // HAS BEEN " 20, which fills the 80 columns, so the last word is not shown.
  addFile("", "SYSFILEB.COM", 30000, packDate(1, 2, 1988), packTime(11, 0, 0));
  // No reply is queued: the sizes are right, so nothing pauses.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(fake, 9), "Found: COMMAND.COM, 25000 bytes, 01/02/88 11:00:00");
  EXPECT_EQ(row(fake, 10), "Found: SYSFILEA.COM, 22000 bytes, 07/07/90 11:00:00");
  // The warning runs past the last column, where its cells are dropped.
  EXPECT_EQ(fake.rowText(11),
            "Found: SYSFILEB.COM, 30000 bytes, 01/02/88 11:00:00WARNING:  TIMESTAMP HAS BEEN ");
}

// 2147483647 + 2147483647 + 2 is 2 to the power of 32, which wraps to 0 and equals the record's
// total of 0. Each size also fits its own field, so no complaint comes before the verdict on row
// 12.
TEST_F(CheckerTest, TotalWrapsAsThirtyTwoBitSum) {
  fake.addFile("KELMORA.DAT",
               "PC-DOS,3.3,2147483647,01/02/88,10:00:00,2147483647,01/02/88,10:00:00,2,"
               "01/02/88,10:00:00,0,SYSFILEA.COM,SYSFILEB.COM\r\n" +
                   kEndMarker);
  addFile("", "COMMAND.COM", 2147483647u);
  addFile("", "SYSFILEA.COM", 2147483647u);
  addFile("", "SYSFILEB.COM", 2);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rows(12), allClearRows("PC-DOS", "3.3", 0));
}

TEST_F(CheckerTest, RunLeavesNothingOnTheHeapButTheProgramsOwnBlocks) {
  fake.addFile("KELMORA.DAT", kRecord + kEndMarker);
  addCleanSystem();
  // Counted before the run, so that blocks already on the heap don't matter. The exit unwinds
  // runChecker and destroys its CheckerState before run() returns, so the two counts have to
  // agree.
  const std::size_t before = runtime::runtimeHeap().blocksInUse();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(runtime::runtimeHeap().blocksInUse(), before);
}

}  // namespace
}  // namespace kelmora::checker

namespace kelmora::checker {
namespace {

// What a user sees for each kind of damaged data file (the README's table).
TEST(BadDataFile, EachKindEndsTheWayTheReadmeSays) {
  // Without a line end, so that each case can add, change or leave out its own.
  const std::string record =
      "PC-DOS,3.30,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00,"
      "77000,SYSFILEA.COM,SYSFILEB.COM";
  const std::string readError = kelmora::testing::kReadErrorLine;
  struct Case {
    const char* kind;
    std::string data;
    int status;
    std::string shown;  // a row the screen must hold
  };
  // With the second name spoiled, only 25000 + 22000 = 47000 bytes are found against 77000, hence
  // the danger line.
  std::string lfOnly = record + "\n" + "END,99,0,,,0,,,0,,,0,,\n";
  // The cut at 40 characters falls inside system file A's size, after "2200". substr(11) drops
  // "PC-DOS,3.30", so with 3.20 in its place no record matches and the end marker is read. The
  // binary case gives its length of 13 because the text would otherwise end at its first NUL.
  const std::vector<Case> cases = {
      // Lines ended by LF alone run into each other (intended): here the last
      // name swallows the next line, so system file B is not found.
      {"LF-only line ends", lfOnly, 0, kelmora::testing::kDangerLine},
      {"1Ah before the end marker", "\x1A" + record + "\r\n", 0, readError},
      {"truncated in the middle of a record", record.substr(0, 40), 0, readError},
      {"last line without its line end", record + "\r\nEND,99,0,,,0,,,0,,,0,,", 0,
       allClearLine("PC-DOS", "3.3")},
      // The end marker is read to its last field, which needs its line end.
      {"end marker without its line end",
       "MS-DOS,3.20" + record.substr(11) + "\r\nEND,99,0,,,0,,,0,,,0,,", 0, readError},
      {"binary garbage", std::string("\x7F\x45\x4C\x46\x02\x01\x01\x00\x00\x00,\xFF\xFE", 13), 0,
       readError},
      {"empty file", "", 0, readError},
      {"field over 16380 characters", std::string(16381, 'A') + "\r\n", 3, "Error SL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    FakePlatform fake;
    const BoundPlatform bound(fake);
    fake.addFile("KELMORA.DAT", c.data);
    // The three files match the record in size and stamps, so what a case shows comes from its
    // data file alone.
    fake.addEntry("",
                  FakeEntry{"COMMAND.COM", 0x20, packTime(10, 0, 0), packDate(1, 2, 1988), 25000});
    fake.addEntry("",
                  FakeEntry{"SYSFILEA.COM", 0x27, packTime(10, 0, 0), packDate(1, 2, 1988), 22000});
    fake.addEntry("",
                  FakeEntry{"SYSFILEB.COM", 0x27, packTime(10, 0, 0), packDate(1, 2, 1988), 30000});
    int status = -1;
    try {
      runChecker();
    } catch (const platform::ProcessExit& exit) {
      status = exit.status;
    }
    EXPECT_EQ(status, c.status) << c.kind;
    // The row depends on how far the run got, so the whole screen is searched for an exact match.
    bool found = false;
    for (int r = 0; r < 25; ++r) found = found || row(fake, r) == c.shown;
    EXPECT_TRUE(found) << c.kind << ": no row \"" << c.shown << "\"";
  }
}

}  // namespace
}  // namespace kelmora::checker
