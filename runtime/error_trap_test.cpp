// SPDX-License-Identifier: GPL-3.0-or-later
// The trap rules: which slot a raise goes to, slots staying armed, closeFile
// disarming, the untrapped report and exit status 3, endProgram's status 0,
// and what initRuntime resets.
#include "runtime/error_trap.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/display_driver.h"
#include "runtime/dos_services.h"
#include "runtime/heap.h"
#include "runtime/numbered_files.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

// Most tests pass a raise to landing, which turns each way out into one string, so slot,
// continuation and code, or exit status and printed report, are compared at once. Order matters in
// the tests: initRuntime clears the slots and the line marker, so arming and marking come after
// it. The screen driver is set up before a raise because the report is read back from screen rows
// 0 and 1.
constexpr TextConstant kDataName("KELMORA.DAT");

std::string letters(ErrorCode code) { return {code.first(), code.second()}; }

class ErrorTrapTest : public kelmora::testing::RuntimeTest {
 protected:
  void SetUp() override {
    initRuntime(0);
    setDisplayMode(1);
    fake.addFile("KELMORA.DAT", "1,2\r\n");
  }
  // Some tests leave a file number open, as the untrapped report closes nothing; the reset keeps
  // it from carrying over.
  void TearDown() override { resetFileTable(); }
  std::string row(int r) const { return fake.shownRow(r); }
  // Where a raise lands: "slot N continuation C code XX", or the report.
  template <typename Raise>
  std::string landing(Raise raise) {
    try {
      raise();
    } catch (const HandlerTransfer& transfer) {
      return "slot " + std::to_string(transfer.slot) + " continuation " +
             std::to_string(transfer.continuation) + " code " + letters(transfer.code);
    } catch (const platform::ProcessExit& exit) {
      // The report comes from the screen, and a row without output adds nothing: a silent exit
      // gives "exit 0:  / ".
      return "exit " + std::to_string(exit.status) + ": " + row(0) + " / " + row(1);
    }
    // Reached only when the call comes back normally, which the raise functions never do.
    return "returned";
  }
};

TEST_F(ErrorTrapTest, RaisesGoToTheirSlots) {
  struct Case {
    const char* name;
    bool general;
    bool fileOne;
    bool fileTwo;
    int fileNumber;  // 0: raiseError
    ErrorCode code;
    const char* landing;
  } cases[] = {
      {"general, slot 0 armed", true, true, false, 0, "SL", "slot 0 continuation 50 code SL"},
      {"file error, own slot armed", true, true, false, 1, "OE", "slot 1 continuation 61 code OE"},
      {"file error, own slot disarmed, slot 0 armed", true, false, true, 1, "EF",
       "slot 0 continuation 50 code EF"},
      {"file error on another number", false, true, true, 2, "EF",
       "slot 2 continuation 62 code EF"},
      {"other codes ignore file slots", false, true, false, 0, "SL",
       "exit 3: Error SL / Line number = 644"},
      {"file error, nothing armed", false, false, false, 1, "OE",
       "exit 3: Error OE / Line number = 644"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two cases print a report, so each case needs an empty screen for rows 0 and 1 to
    // hold its own text.
    fake = kelmora::testing::FakePlatform();
    initRuntime(0);
    setDisplayMode(1);
    // The continuations 50, 61 and 62 differ so that the result shows which slot was used.
    if (c.general) armHandler(0, 50);
    if (c.fileOne) armHandler(1, 61);
    if (c.fileTwo) armHandler(2, 62);
    markLine(644);
    const ErrorCode code = c.code;
    const int number = c.fileNumber;
    EXPECT_EQ(landing([&] {
                // No else is needed, as raiseError does not return.
                if (number == 0) raiseError(code);
                raiseFileError(number, code);
              }),
              c.landing)
        << c.name;
  }
}

TEST_F(ErrorTrapTest, SlotStaysArmedAndRearmingReplacesTheContinuation) {
  armHandler(1, 7);
  EXPECT_EQ(landing([] { raiseFileError(1, "EF"); }), "slot 1 continuation 7 code EF");
  EXPECT_TRUE(handlerArmed(1));
  // The second raise, with no arming in between, shows that the first left the slot as it was.
  EXPECT_EQ(landing([] { raiseFileError(1, "EF"); }), "slot 1 continuation 7 code EF");
  armHandler(1, 8);
  EXPECT_EQ(landing([] { raiseFileError(1, "OE"); }), "slot 1 continuation 8 code OE");
}

TEST_F(ErrorTrapTest, CloseFileDisarmsItsSlot) {
  armHandler(1, 7);
  openFile(kDataName, 0, 1, 10, 0);
  closeFile(1);
  EXPECT_FALSE(handlerArmed(1));
  markLine(656);
  // Slot 1 was disarmed by the close and slot 0 was never armed, so the raise falls through to the
  // report.
  EXPECT_EQ(landing([] { raiseFileError(1, "EF"); }), "exit 3: Error EF / Line number = 656");
}

TEST_F(ErrorTrapTest, UntrappedReportDoesNotCloseFiles) {
  // File 2 is the witness: it must still be open after the failed open of file 1 has ended the
  // program.
  openFile(kDataName, 0, 2, 10, 0);
  markLine(639);
  constexpr TextConstant kMissing("NOPE.DAT");
  EXPECT_EQ(landing([&] { openFile(kMissing, 0, 1, 10, 0); }),
            "exit 3: Error OE / Line number = 639");
  EXPECT_EQ(fake.exitStatus(), 3);
  EXPECT_EQ(fake.openHandles(), 1);
  // The exit call with status 3 is the last one DOS sees, so nothing is closed after it.
  EXPECT_EQ(fake.dosCalls().back(), "4C 3");
}

TEST_F(ErrorTrapTest, BeforeTheFirstLineOnlyTheErrorLine) {
  // SetUp left the line marker at 0, so the second row stays empty behind the slash.
  EXPECT_EQ(landing([] { raiseError("OM"); }), "exit 3: Error OM / ");
}

TEST_F(ErrorTrapTest, EndProgramClosesEveryFileAndExitsZero) {
  openFile(kDataName, 0, 1, 10, 0);
  // Numbers 1 and 20 are the two ends of the file number range, so a close loop that stopped short
  // at either end would leave a handle open.
  openFile(kDataName, 0, 20, 10, 0);
  markLine(665);
  EXPECT_EQ(landing([] { endProgram(); }), "exit 0:  / ");
  EXPECT_EQ(fake.openHandles(), 0);
  EXPECT_EQ(fake.exitStatus(), 0);
}

TEST_F(ErrorTrapTest, FailedCloseAtTheEndIsReported) {
  openFile(kDataName, 0, 1, 10, 0);
  fake.failNextClose();
  markLine(665);
  // The close raises its error inside endProgram before the regular exit; with no slot armed, the
  // report and status 3 take the place of status 0.
  EXPECT_EQ(landing([] { endProgram(); }), "exit 3: Error CE / Line number = 665");
}

TEST_F(ErrorTrapTest, InitRuntimeResetsSlotsFilesLineAndDosState) {
  for (int slot = 0; slot < kHandlerSlots; ++slot) armHandler(slot, slot);
  openFile(kDataName, 0, 1, 10, 0);
  markLine(700);
  fake.addEntry("", kelmora::testing::FakeEntry{"IO.SYS", 0x27, 0x1234, 0x5678, 999});
  constexpr TextConstant kPath("\\IO.SYS");
  // The search is run for the record it leaves; the returned name is not needed but still has to
  // be released.
  textRelease(findFile(kPath, 0xFFFF));
  dosCall(0x30, 0);
  // Makes sure there is something to clear, as the zero checks after initRuntime would otherwise
  // prove nothing.
  ASSERT_EQ(foundSize(), 999);

  initRuntime(0);
  for (int slot = 0; slot < kHandlerSlots; ++slot) EXPECT_FALSE(handlerArmed(slot)) << slot;
  EXPECT_EQ(lineMarker(), 0);
  EXPECT_EQ(foundSize(), 0);
  EXPECT_EQ(foundDate(), 0);
  EXPECT_EQ(dosResultAX(), 0);
  EXPECT_NO_THROW(openFile(kDataName, 0, 1, 10, 0));  // the number is free again
  closeAllFiles();
}

}  // namespace
}  // namespace kelmora::runtime
