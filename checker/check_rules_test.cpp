// SPDX-License-Identifier: GPL-3.0-or-later
// The check's rules on their own: the drive a command tail names, the version
// answer that leads the check to a version, which record each version uses
// on a drive, and which stamps a placeholder keeps from being compared.
#include "checker/check_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "testing/runtime_fixture.h"

namespace kelmora::checker {
namespace {

class CheckRules : public kelmora::testing::RuntimeTest {
 protected:
  CheckRules() : RuntimeTest(runtime::Heap::kProgramCapacity) {}
  void SetUp() override { runtime::initRuntime(0); }
};

TEST_F(CheckRules, CommandTailNamesADriveOnlyWhenItIsInTheAcceptedList) {
  struct Case {
    const char* tail;
    const char* drive;
  };
  for (const Case& c : std::vector<Case>{
           {" c:", "C:"},
           {"  C:", "C:"},
           {" f:", "F:"},
           {"", ""},
           {" C", ""},
           {" G:", ""},
           {" CC:", ""},
           {" C: ", ""},
           {" C:\\", ""},
           // Any text that, followed by "~", occurs in the list is taken as it is.
           {" C:~D:", "C:~D:"},
           {" ~b:", "~B:"},
       }) {
    SCOPED_TRACE(c.tail);
    fake.setCommandTailBytes(c.tail);
    EXPECT_EQ(driveTextOfCommandTail(), c.drive);
  }
}

// The answer the check was always given for a version: a minor of two digits
// ending in 0 where one builds it, else the smallest minor that does.
std::optional<std::uint16_t> answerBySearch(double version) {
  if (!(version >= 0 && version < 256)) return std::nullopt;
  const auto major = static_cast<std::uint16_t>(version);
  for (int minor = 10; minor <= 90; minor += 10) {
    const auto ax = static_cast<std::uint16_t>(major | minor << 8);
    if (versionOfAnswer(ax) == version) return ax;
  }
  for (int minor = 0; minor <= 255; ++minor) {
    const auto ax = static_cast<std::uint16_t>(major | minor << 8);
    if (versionOfAnswer(ax) == version) return ax;
  }
  return std::nullopt;
}

TEST_F(CheckRules, VersionAnswerMakesTheCheckBuildTheVersion) {
  struct Case {
    double version;
    std::optional<std::uint16_t> answer;
  };
  for (const Case& c :
       std::vector<Case>{{3.3, 0x1E03},
                         {3.31, 0x1F03},
                         {6.22, 0x1606},
                         {2.0, 0x0002},
                         {2.1, 0x0A02},
                         {5.2, 0x1405},
                         {10.1, 0x0A0A},
                         {3.255, 0xFF03},
                         {255.99, 0x63FF},
                         {-0.0, 0x0000},
                         {4.05, std::nullopt},
                         {5.02, std::nullopt},
                         {3.256, std::nullopt},
                         {3.1234, std::nullopt},
                         {-1, std::nullopt},
                         {256, std::nullopt},
                         {1.1e94, std::nullopt},
                         {std::numeric_limits<double>::quiet_NaN(), std::nullopt}}) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(versionAnswer(c.version), c.answer);
  }
}

TEST_F(CheckRules, VersionAnswerIsTheSearchedAnswerForEveryVersionTheCheckCanBuild) {
  for (const int major : {0, 1, 2, 3, 4, 6, 9, 10, 99, 127, 128, 255}) {
    for (int minor = 0; minor <= 255; ++minor) {
      const double version = versionOfAnswer(static_cast<std::uint16_t>(major | minor << 8));
      SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
      const std::optional<std::uint16_t> answer = versionAnswer(version);
      ASSERT_TRUE(answer);
      EXPECT_EQ(versionOfAnswer(*answer), version);
      EXPECT_EQ(answer, answerBySearch(version));
    }
  }
}

struct Given {
  double version;
  bool systemFileAFound;
};

struct UseCase {
  const char* name;
  std::vector<Given> records;
  std::vector<RecordUse> uses;  // in the order they are given
  int asked;                    // how often system file A is asked for
};

constexpr double kEnd = kEndMarkerVersion;

// Follows the records of the case with a tracker and expects its uses, and
// how often it asked for system file A.
void expectUses(const UseCase& c) {
  SCOPED_TRACE(c.name);
  RecordUseTracker tracker;
  std::vector<RecordUse> uses;
  int asked = 0;
  for (const Given& record : c.records) {
    const RecordUseTracker::Uses found = tracker.add(record.version, [&asked, &record] {
      ++asked;
      return record.systemFileAFound;
    });
    for (const std::optional<RecordUse>& use : {found.asFallback, found.asFirst}) {
      if (use) uses.push_back(*use);
    }
  }
  ASSERT_EQ(uses.size(), c.uses.size());
  for (std::size_t i = 0; i < uses.size(); ++i) {
    EXPECT_EQ(uses[i].index, c.uses[i].index) << i;
    EXPECT_EQ(uses[i].fallback, c.uses[i].fallback) << i;
    EXPECT_EQ(uses[i].version, c.uses[i].version) << i;
  }
  EXPECT_EQ(asked, c.asked);
}

TEST_F(CheckRules, EachVersionUsesItsFirstRecordOrTheNextWhenSystemFileAIsAbsent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<UseCase> cases = {
      {"first records found",
       {{3.3, true}, {4.0, true}, {kEnd, true}},
       {{0, false, 3.3}, {1, false, 4.0}},
       2},
      {"a version's later records are not asked",
       {{3.3, true}, {3.3, true}, {3.3, false}},
       {{0, false, 3.3}},
       1},
      // The next record is read whatever it holds: here another version's
      // first record, which is named for both.
      {"fallback to another version's first record",
       {{3.21, false}, {3.3, true}, {3.3, true}},
       {{1, true, 3.21}, {1, false, 3.3}},
       2},
      {"fallback absent too", {{3.3, false}, {3.3, false}, {4.0, true}}, {{2, false, 4.0}}, 3},
      {"the end marker as the fallback", {{3.3, false}, {kEnd, true}}, {{1, true, 3.3}}, 2},
      {"the end marker is never a first record", {{kEnd, true}}, {}, 0},
      // No DOS reports 5.02 or a version of ninety-odd digits: no record is
      // used for them, and the record after them is no fallback.
      {"versions no DOS can report",
       {{5.02, false}, {5.2, true}, {1.1e94, false}, {6.0, true}, {nan, false}, {7.0, true}},
       {{1, false, 5.2}, {3, false, 6.0}, {5, false, 7.0}},
       3},
      {"3.30 written two ways is one version",
       {{3.3, false}, {3.30, true}, {3.3, true}},
       {{1, true, 3.3}},
       2},
  };
  for (const UseCase& c : cases) expectUses(c);
}

// A version is the same version wherever it comes again: after other
// versions, after its own fallback, or written as -0 after 0.
TEST_F(CheckRules, AVersionMetAgainLeadsToNoFurtherRecord) {
  const std::vector<UseCase> cases = {
      {"after another version",
       {{3.3, true}, {4.0, true}, {3.3, true}},
       {{0, false, 3.3}, {1, false, 4.0}},
       2},
      {"after its fallback", {{3.3, false}, {3.3, false}, {3.3, true}}, {}, 2},
      {"-0 after 0", {{0.0, false}, {-0.0, true}, {0.0, true}}, {{1, true, 0.0}}, 2},
      {"a version no DOS reports, again",
       {{5.02, true}, {5.02, true}, {5.2, true}},
       {{2, false, 5.2}},
       1},
  };
  for (const UseCase& c : cases) expectUses(c);
}

TEST(StampRules, PlaceholdersSkipOnlySystemFileADateAndTheFirstTwoFilesTimes) {
  struct Case {
    CheckedFile file;
    Stamp stamp;
    const char* recorded;
    Finding finding;
  };
  // The drive's stamps are 01/02/88 and 10:00:00.
  for (const Case& c : std::vector<Case>{
           {CheckedFile::Shell, Stamp::Date, "00/00/00", Finding::Differs},
           {CheckedFile::Shell, Stamp::Time, "00:00:00", Finding::NotCompared},
           {CheckedFile::SystemA, Stamp::Date, "00/00/00", Finding::NotCompared},
           {CheckedFile::SystemA, Stamp::Time, "00:00:00", Finding::NotCompared},
           {CheckedFile::SystemB, Stamp::Date, "00/00/00", Finding::Differs},
           {CheckedFile::SystemB, Stamp::Time, "00:00:00", Finding::Differs},
           // A date placeholder in a time field is just another text.
           {CheckedFile::Shell, Stamp::Time, "00/00/00", Finding::Differs},
           {CheckedFile::SystemA, Stamp::Date, "00:00:00", Finding::Differs},
           // Stamps are whole texts: no leading zero, no match.
           {CheckedFile::SystemA, Stamp::Date, "1/02/88", Finding::Differs},
           {CheckedFile::SystemB, Stamp::Time, "10:00:00", Finding::Same},
           {CheckedFile::Shell, Stamp::Date, "01/02/88", Finding::Same},
       }) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.file)) + " " +
                 std::to_string(static_cast<int>(c.stamp)) + " " + c.recorded);
    const char* found = c.stamp == Stamp::Date ? "01/02/88" : "10:00:00";
    EXPECT_EQ(stampFinding(c.file, c.stamp, found, c.recorded), c.finding);
  }
}

TEST(SizeRules, SizesAreComparedAndAddedAsThirtyTwoBitNumbers) {
  EXPECT_EQ(sizeFinding(25000, 25000), Finding::Same);
  EXPECT_EQ(sizeFinding(0, 25000), Finding::Differs);
  EXPECT_EQ(totalOfSizes(std::numeric_limits<std::int32_t>::max(), 1, 0),
            std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(totalOfSizes(-1, -1, 2), 0);
}

}  // namespace
}  // namespace kelmora::checker
