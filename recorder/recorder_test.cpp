// SPDX-License-Identifier: GPL-3.0-or-later
// Taking a record on the fake platform: which files are searched, how the
// default pair is chosen, and the errors when something is missing.
#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::recorder {
namespace {

using kelmora::testing::BoundPlatform;
using kelmora::testing::FakeEntry;
namespace attribute = platform::attribute;

// The attributes DOS system files usually carry. A DOS search passes over hidden and system files
// unless it asks for them, so these entries also test the search attributes.
constexpr std::uint8_t kHiddenSystem =
    attribute::kHidden | attribute::kSystem | attribute::kReadOnly;

// 17 March 1987, 12:00:00 and 18 March 1987, 13:43:02.
constexpr std::uint16_t kDate = (7 << 9) | (3 << 5) | 17;
// DOS packs a time with the hours from bit 11, the minutes from bit 5 and the seconds halved in
// the low five bits.
constexpr std::uint16_t kTime = 12 << 11;
// The year counts from 1980, so 7 is 1987.
constexpr std::uint16_t kOtherDate = (7 << 9) | (3 << 5) | 18;
// The low 1 stands for two seconds, giving 13:43:02.
constexpr std::uint16_t kOtherTime = (13 << 11) | (43 << 5) | 1;

// Fills the fake platform's directories and reads back which paths were searched.
class Recorder : public kelmora::testing::RuntimeTest {
 protected:
  Recorder() : RuntimeTest(runtime::Heap::kProgramCapacity) {}

  void add(const std::string& directory, const std::string& name, std::uint32_t size,
           std::uint8_t attributes = attribute::kArchive, std::uint16_t date = kDate,
           std::uint16_t time = kTime) {
    // FakeEntry takes the time before the date, the reverse of this method's parameters.
    fake.addEntry(directory, FakeEntry{name, attributes, time, date, size});
  }
  // Only IBMBIO.COM has the other date and time, so stamps taken from the wrong file would show in
  // the record.
  void addIbmSystem(const std::string& directory) {
    add(directory, "COMMAND.COM", 25307);
    add(directory, "IBMBIO.COM", 22100, kHiddenSystem, kOtherDate, kOtherTime);
    add(directory, "IBMDOS.COM", 30159, kHiddenSystem);
  }
  // Picks the calls logged with 4E, DOS's find-first function, and drops the three leading
  // characters to leave the path.
  std::vector<std::string> searches() const {
    std::vector<std::string> paths;
    for (const std::string& call : fake.dosCalls()) {
      if (call.rfind("4E ", 0) == 0) paths.push_back(call.substr(3));
    }
    return paths;
  }
};

// Checks the line and also the order of the searches: five in all, because the pair's two files
// are searched for once to choose the pair and once for their facts.
TEST_F(Recorder, DefaultPairOnTheNamedDriveGivesThePcDosRecord) {
  addIbmSystem("A:");
  const RecordOutcome outcome = recordSystem({"A:", "", "", ""});
  EXPECT_EQ(outcome.status, RecordStatus::Recorded);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.line,
            "PC-DOS,3.30,25307,03/17/87,12:00:00,22100,03/18/87,13:43:02,30159,03/17/87,"
            "12:00:00,77566,IBMBIO.COM,IBMDOS.COM\r\n");
  // The pair is looked for first, then the three files as the checker finds them.
  EXPECT_EQ(searches(),
            (std::vector<std::string>{"A:\\IBMBIO.COM", "A:\\IBMDOS.COM", "A:\\COMMAND.COM",
                                      "A:\\IBMBIO.COM", "A:\\IBMDOS.COM"}));
}

// The low byte of AX is the major version: 1606h is major 6 and minor 16h, or 22, hence 6.22.
// Minor 5 in 0503h is written as 3.50.
TEST_F(Recorder, VersionIsWhatFunctionThirtyReports) {
  struct Case {
    std::uint16_t ax;
    const char* field;
  };
  for (const Case& c : std::vector<Case>{{0x1606, "6.22"}, {0x0004, "4.00"}, {0x0503, "3.50"}}) {
    // Each case gets its own platform, so no version or file carries over from the one before.
    kelmora::testing::FakePlatform local;
    const BoundPlatform bound(local);
    local.setVersion(c.ax);
    // Sizes 1, 2 and 3 make each file's place in the line plain, with 6 as the total.
    local.addEntry("", FakeEntry{"COMMAND.COM", attribute::kArchive, kTime, kDate, 1});
    local.addEntry("", FakeEntry{"IO.SYS", kHiddenSystem, kTime, kDate, 2});
    local.addEntry("", FakeEntry{"MSDOS.SYS", kHiddenSystem, kTime, kDate, 3});
    const RecordOutcome outcome = recordSystem({"", "", "", ""});
    EXPECT_EQ(outcome.line, std::string("MS-DOS,") + c.field +
                                ",1,03/17/87,12:00:00,2,03/17/87,12:00:00,3,03/17/87,12:00:00,6,"
                                "IO.SYS,MSDOS.SYS\r\n");
  }
}

// IBMBIO.COM is there without IBMDOS.COM, so the first pair must be dropped as a whole; its size
// of 1 must not reach the record.
TEST_F(Recorder, IncompleteIbmPairFallsToTheMicrosoftPair) {
  add("", "COMMAND.COM", 25308);
  add("", "IBMBIO.COM", 1);
  add("", "IO.SYS", 22398, kHiddenSystem);
  add("", "MSDOS.SYS", 30128, kHiddenSystem);
  const RecordOutcome outcome = recordSystem({"", "", "", ""});
  EXPECT_EQ(outcome.line,
            "MS-DOS,3.30,25308,03/17/87,12:00:00,22398,03/17/87,12:00:00,30128,03/17/87,"
            "12:00:00,77834,IO.SYS,MSDOS.SYS\r\n");
}

// The request's spelling goes into the search, while the record takes the directory's. With both
// names given no pair is tried, so only three searches are made.
TEST_F(Recorder, NamedFilesAreWrittenAsTheDirectoryHoldsThem) {
  add("C:", "COMMAND.COM", 25332);
  add("C:", "SYSA.COM", 23591, kHiddenSystem);
  add("C:", "SYSB.COM", 30648, kHiddenSystem);
  const RecordOutcome outcome = recordSystem({"C:", "COMPAQ-DOS, OEM", "sysa.com", "SysB.Com"});
  EXPECT_EQ(outcome.line,
            "\"COMPAQ-DOS, OEM\",3.30,25332,03/17/87,12:00:00,23591,03/17/87,12:00:00,30648,"
            "03/17/87,12:00:00,79571,SYSA.COM,SYSB.COM\r\n");
  EXPECT_EQ(searches(),
            (std::vector<std::string>{"C:\\COMMAND.COM", "C:\\sysa.com", "C:\\SysB.Com"}));
}

// Each case leaves out what one step of the search needs, and the message must name that file and
// the drive.
TEST_F(Recorder, MissingFilesAreErrorsAndGiveNoLine) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    RecordRequest request;
    std::string error;
  };
  // The first case has one file of each pair, so neither is complete. The second has a full pair,
  // so the search gets as far as COMMAND.COM before it fails.
  const std::vector<Case> cases = {
      {"no pair",
       {"COMMAND.COM", "IBMBIO.COM", "MSDOS.SYS"},
       {"B:", "", "", ""},
       "no system files in the root directory of drive B:: neither IBMBIO.COM with IBMDOS.COM "
       "nor IO.SYS with MSDOS.SYS is there; name them with --sys-a and --sys-b"},
      {"no shell",
       {"IO.SYS", "MSDOS.SYS"},
       {"B:", "", "", ""},
       "COMMAND.COM is not in the root directory of drive B:"},
      {"no named A",
       {"COMMAND.COM", "SYSB.COM"},
       {"B:", "X", "SYSA.COM", "SYSB.COM"},
       "SYSA.COM is not in the root directory of drive B:"},
      {"no named B",
       {"COMMAND.COM", "SYSA.COM"},
       {"", "X", "SYSA.COM", "SYSB.COM"},
       "SYSB.COM is not in the root directory of the current drive"},
  };
  for (const Case& c : cases) {
    kelmora::testing::FakePlatform local;
    const BoundPlatform bound(local);
    for (const std::string& name : c.present) {
      // Files go on the drive the request names; an empty drive text stands for the current drive
      // in both places.
      local.addEntry(c.request.driveText, FakeEntry{name, kHiddenSystem, kTime, kDate, 10});
    }
    const RecordOutcome outcome = recordSystem(c.request);
    EXPECT_EQ(outcome.status, RecordStatus::Failed) << c.name;
    EXPECT_EQ(outcome.line, "") << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
  }
}

TEST_F(Recorder, FoundNameNoFieldCanCarryIsRefused) {
  // Image drives return directory names raw, so a name can hold any byte.
  add("", "COMMAND.COM", 1);
  // Held in capitals but asked for in small letters, so the capitals in the error show that the
  // name found is the one checked.
  add("", "A\"B,C", 2);
  add("", "SYSB.COM", 3);
  // All three files are found here; the failure comes from building the line and is passed on as
  // the outcome's error.
  const RecordOutcome outcome = recordSystem({"", "X", "a\"b,c", "SYSB.COM"});
  EXPECT_EQ(outcome.status, RecordStatus::Failed);
  EXPECT_EQ(outcome.line, "");
  EXPECT_EQ(outcome.error,
            "sysAName \"A\"B,C\" holds a comma, which needs a quoted field, and a double quote, "
            "which a quoted field cannot hold; no field form can carry it");
}

}  // namespace
}  // namespace kelmora::recorder
