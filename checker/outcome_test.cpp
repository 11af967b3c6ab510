// The outcome of whole checks on the in-memory platform, one row per way the
// check can end, including data that prints the all-clear's words on a
// danger run.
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

const std::string kRecord =
    "PC-DOS,3.3,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00,77000,"
    "SYSFILEA.COM,SYSFILEB.COM\r\n";
const std::string kEndMarker = "END,99,0,,,0,,,0,,,0,,\r\n";

void addSystem(FakePlatform& fake, std::uint32_t shell, std::uint32_t a, std::uint32_t b,
               std::uint16_t shellDate = kDate) {
  fake.addEntry("", FakeEntry{"COMMAND.COM", 0x27, kTime, shellDate, shell});
  fake.addEntry("", FakeEntry{"SYSFILEA.COM", 0x27, kTime, kDate, a});
  fake.addEntry("", FakeEntry{"SYSFILEB.COM", 0x27, kTime, kDate, b});
}

struct OutcomeCase {
  const char* name;
  std::function<void(FakePlatform&)> setUp;
  Outcome outcome;
  int status;
};

TEST(CheckOutcome, EachWayTheCheckEndsHasItsOutcomeAndStatus) {
  const std::vector<OutcomeCase> cases = {
      {"clean system",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", kRecord + kEndMarker);
         addSystem(f, 25000, 22000, 30000);
       },
       Outcome::AllClear, 0},
      {"stamp warning before the all-clear",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", kRecord + kEndMarker);
         addSystem(f, 25000, 22000, 30000, kDate + 1);
       },
       Outcome::Warned, 1},
      {"size advice with the totals still equal",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", kRecord + kEndMarker);
         addSystem(f, 25000, 22100, 29900);
         f.queueInput("");
       },
       Outcome::Warned, 1},
      {"danger verdict",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", kRecord + kEndMarker);
         addSystem(f, 25100, 22000, 30000);
         f.queueInput("");
       },
       Outcome::Warned, 1},
      {"danger verdict whose name field prints the all-clear's words",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT",
                   "\"All apears to be well for \",3.3,25000,01/02/88,10:00:00,22000,01/02/88,"
                   "10:00:00,30000,01/02/88,10:00:00,77000,SYSFILEA.COM,SYSFILEB.COM\r\n" +
                       kEndMarker);
         addSystem(f, 25100, 22000, 30000);
         f.queueInput("");
       },
       Outcome::Warned, 1},
      {"no table", [](FakePlatform& f) { addSystem(f, 25000, 22000, 30000); }, Outcome::NotChecked,
       4},
      {"no record for the version",
       [](FakePlatform& f) {
         f.setVersion(0x1403);
         f.addFile("KELMORA.DAT", kRecord + kEndMarker);
         addSystem(f, 25000, 22000, 30000);
       },
       Outcome::NotChecked, 4},
      {"read error in the table",
       [](FakePlatform& f) {
         f.setVersion(0x1403);
         f.addFile("KELMORA.DAT", kRecord);
       },
       Outcome::NotChecked, 4},
      {"system files not found",
       [](FakePlatform& f) { f.addFile("KELMORA.DAT", kRecord + kEndMarker); }, Outcome::NotChecked,
       4},
      {"error report",
       [](FakePlatform& f) {
         f.addFile("KELMORA.DAT", std::string(16381, 'X') + "\r\n" + kRecord + kEndMarker);
       },
       Outcome::ErrorReport, 3},
  };
  for (const OutcomeCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.setVersion(0x1E03);
    row.setUp(fake);
    const BoundPlatform bound(fake);
    int status = -1;
    try {
      runChecker();
    } catch (const platform::ProcessExit& exit) {
      status = exit.status;
    }
    const Outcome outcome = outcomeOfCheck(status);
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(verdictStatus(outcome), row.status);
  }
}

}  // namespace
}  // namespace kelmora::checker
