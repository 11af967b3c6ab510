// SPDX-License-Identifier: GPL-3.0-or-later
// The outcome of whole checks on the in-memory platform, as the check records
// it: one row per warning the check can show (each alone on an all-clear
// run), one per way the check can end, and data that prints the all-clear's
// words on a danger run.
#include "checker/outcome.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checker/checker.h"
#include "runtime/runtime_platform.h"
#include "testing/bound_platform.h"
#include "testing/fake_platform.h"

namespace kelmora::checker {
namespace {

using kelmora::testing::BoundPlatform;
using kelmora::testing::FakeEntry;
using kelmora::testing::FakePlatform;

constexpr std::uint16_t kDate = ((1988 - 1980) << 9) | (1 << 5) | 2;  // 01/02/88
constexpr std::uint16_t kTime = 10 << 11;                             // 10:00:00

const std::string kEndMarker = "END,99,0,,,0,,,0,,,0,,\r\n";

// The record of the drive below, with one field (by its place, from 0)
// written otherwise.
std::string record(std::size_t field = 0, const std::string& value = "PC-DOS") {
  std::vector<std::string> fields = {
      "PC-DOS",   "3.3",   "25000",    "01/02/88", "10:00:00", "22000",        "01/02/88",
      "10:00:00", "30000", "01/02/88", "10:00:00", "77000",    "SYSFILEA.COM", "SYSFILEB.COM"};
  fields[field] = value;
  std::string line;
  for (const std::string& text : fields) line += (line.empty() ? "" : ",") + text;
  return line + "\r\n";
}

void addSystem(FakePlatform& fake, std::uint32_t shell = 25000) {
  fake.addEntry("", FakeEntry{"COMMAND.COM", 0x27, kTime, kDate, shell});
  fake.addEntry("", FakeEntry{"SYSFILEA.COM", 0x27, kTime, kDate, 22000});
  fake.addEntry("", FakeEntry{"SYSFILEB.COM", 0x27, kTime, kDate, 30000});
}

// A table of the one record, the end marker, and the drive.
std::function<void(FakePlatform&)> checkedWith(const std::string& table) {
  return [table](FakePlatform& f) {
    f.addFile("KELMORA.DAT", table + kEndMarker);
    addSystem(f);
  };
}

struct OutcomeCase {
  const char* name;
  std::function<void(FakePlatform&)> setUp;
  CheckEnd end;
  Outcome outcome;
  int status;
};

TEST(CheckOutcome, EachWarningAndEachEndHasItsOutcomeAndStatus) {
  const std::vector<OutcomeCase> cases = {
      {"clean system", checkedWith(record()), CheckEnd::AllClear, Outcome::AllClear, 0},
      // Each warning alone, before the all-clear.
      {"COMMAND.COM date warning", checkedWith(record(3, "01/03/88")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      {"COMMAND.COM time warning", checkedWith(record(4, "10:00:02")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      {"system file A date warning", checkedWith(record(6, "01/03/88")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      {"system file A time warning", checkedWith(record(7, "10:00:02")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      {"system file B date warning", checkedWith(record(9, "01/03/88")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      {"system file B time warning", checkedWith(record(10, "10:00:02")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      // The record expects another size, but its total is the sum found.
      {"COMMAND.COM size advice", checkedWith(record(2, "24900")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      {"system file A size advice", checkedWith(record(5, "21900")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      {"system file B size advice", checkedWith(record(8, "29900")), CheckEnd::AllClear,
       Outcome::Warned, 1},
      // A placeholder skips the comparison: no warning although the stamp differs.
      {"COMMAND.COM time placeholder", checkedWith(record(4, "00:00:00")), CheckEnd::AllClear,
       Outcome::AllClear, 0},
      {"danger verdict alone", checkedWith(record(11, "77001")), CheckEnd::Danger, Outcome::Warned,
       1},
      {"danger verdict after a size advice",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", record() + kEndMarker);
         addSystem(f, 25100);
       },
       CheckEnd::Danger, Outcome::Warned, 1},
      {"danger verdict whose name field prints the all-clear's words",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", record(0, "\"All apears to be well for \"") + kEndMarker);
         addSystem(f, 25100);
       },
       CheckEnd::Danger, Outcome::Warned, 1},
      {"no table", [](FakePlatform& f) { addSystem(f); }, CheckEnd::NotChecked, Outcome::NotChecked,
       4},
      {"no record for the version", checkedWith(record(1, "3.2")), CheckEnd::NotChecked,
       Outcome::NotChecked, 4},
      {"read error in the table",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", record(1, "3.2"));
         addSystem(f);
       },
       CheckEnd::NotChecked, Outcome::NotChecked, 4},
      {"system files not found",
       [](FakePlatform& f) { f.addFile("KELMORA.DAT", record() + kEndMarker); },
       CheckEnd::NoSystemFiles, Outcome::NotChecked, 4},
      {"error report",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", std::string(16381, 'X') + "\r\n" + record() + kEndMarker);
       },
       CheckEnd::Unfinished, Outcome::ErrorReport, 3},
  };
  for (const OutcomeCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.setVersion(0x1E03);
    row.setUp(fake);
    fake.queueInput("");
    fake.queueInput("");
    const BoundPlatform bound(fake);
    CheckProgress progress;
    int status = -1;
    try {
      runChecker(progress);
    } catch (const platform::ProcessExit& exit) {
      status = exit.status;
    }
    EXPECT_EQ(progress.end, row.end);
    const Outcome outcome = outcomeOfCheck(progress, status);
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(verdictStatus(outcome), row.status);
  }
}

}  // namespace
}  // namespace kelmora::checker
