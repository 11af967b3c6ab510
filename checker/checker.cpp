// SPDX-License-Identifier: GPL-3.0-or-later
// The checker's main routine: title box, DOS version, drive argument, the
// reference record, the inspection of the three system files, the size advice
// and the verdict. Each statement records its line number first, because an
// untrapped runtime error reports it. The rules it applies are in
// check_rules; what it shows and how it ends is recorded in its progress.
#include "checker/checker.h"

#include <cstddef>
#include <cstdint>

#include "checker/check_rules.h"
#include "checker/reference_data.h"
#include "runtime/console.h"
#include "runtime/display_driver.h"
#include "runtime/dos_services.h"
#include "runtime/error_trap.h"
#include "runtime/keyboard.h"
#include "runtime/number_conversion.h"
#include "runtime/text_value.h"

namespace kelmora::checker {

using namespace runtime;

namespace {

// Where control resumes after a raise through handler slot 1.
enum class Resume : Continuation { MainSequence = 0, MissingFile = 1, ReadError = 2 };

// A title box line: the left corner or bar, the content padded with the fill
// character to 77 columns, the right corner or bar (code page 437).
struct BoxLine {
  // Room for 79 columns and a closing NUL. boxLine never writes the last byte, so the zeroed array
  // supplies the NUL.
  char text[80] = {};
};
// Runs at compile time, so a line of the wrong width stops the build instead of showing a crooked
// box. Column 0 takes the left character, columns 1 to 77 the content and its fill, column 78 the
// right character. Content of 78 characters would push the right character to column 79 and the
// count to 80, which reaches the throw.
consteval BoxLine boxLine(char left, const char* content, char fill, char right) {
  BoxLine line;
  std::size_t column = 0;
  line.text[column++] = left;
  for (std::size_t i = 0; content[i] != 0; ++i) line.text[column++] = content[i];
  while (column < 78) line.text[column++] = fill;
  line.text[column++] = right;
  if (column != 79) throw "a title box line is 79 columns";
  return line;
}
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';
constexpr BoxLine kTitleBox[8] = {
    boxLine('\xDA', "", kHorizontal, '\xBF'),
    boxLine(kVertical,
            " KELMORA V:1.1         BRANMOOR                                 25 June 1988 ", ' ',
            kVertical),
    boxLine(kVertical, "", ' ', kVertical),
    boxLine(kVertical,
            " Check the size and other vital statistics of the DOS Op-System files to see ", ' ',
            kVertical),
    boxLine(kVertical, "                  your DOS has been contaminated by a virus.", ' ',
            kVertical),
    boxLine(kVertical, "", ' ', kVertical),
    boxLine(kVertical, "    by: TESSALUN", ' ', kVertical),
    boxLine('\xC0', "", kHorizontal, '\xD9'),
};

constexpr TextConstant kBell("\a");
constexpr TextConstant kWarning("WARNING: ");
constexpr TextConstant kShellDateWarning(" DATESTAMP HAS BEEN CHANGED. ");
constexpr TextConstant kDateWarning(" DATESTAMP HAS BEEN CHANGED ");
// warnIfChanged compares its warning with this constant to tell a time from a date, so a time
// check has to pass this text and a date check must not.
constexpr TextConstant kTimeWarning(" TIMESTAMP HAS BEEN CHANGED ");
constexpr TextConstant kLeadIn(" Take two kelmora and call DOS in the morning as your ");
constexpr TextConstant kPausePrompt("Press \x11\xC4\xC4\xD9 to continue.");
constexpr TextConstant kDangerAdvice(
    " Have you taken your two kelmora and called DOS as your perscription  ");
constexpr TextConstant kDanger(
    " DANGER your Op-System is corrupted or may be infected with a virus!!! ");
constexpr const char* kBellLine = "\a";

// mainSequence counts on where this leaves the cursor. The box fills rows 0 to 7, row 8 stays
// blank, the version goes on row 9, and the last line end puts the cursor on row 11.
void printTitleAndVersion(CheckerState& state) {
  markLine(614);
  clearScreen();
  for (int line = 0; line < 8; ++line) {
    // The eight box lines report as 615 to 622, so a change in their count would run into the 623
    // that follows.
    markLine(static_cast<std::uint16_t>(615 + line));
    printLine(kTitleBox[line].text);
  }
  markLine(623);
  newLine();
  markLine(624);
  // DOS function 30h answers with the major version in AL and the minor in AH: 1E03h is major 3,
  // minor 30, and becomes 3.3.
  dosCall(0x30, 0);
  markLine(626);
  const std::uint16_t ax = dosResultAX();
  markLine(627);
  state.systemVersion = versionOfAnswer(ax);
  markLine(628);
  // Each letter of the format stands for one argument in turn and gives its kind: c for constant
  // text, r for a real, s for a text variable, l for a 32-bit number. The dot takes no argument
  // and ends the line; without it the next print goes on in the same row.
  printList<"cr.">("The op system reports you have DOS version", state.systemVersion);
  markLine(630);
  newLine();
}

// The drive text is emptied first, so both early returns leave it empty, which stands for the
// default drive. A tail of " a:" gives "A:", while " G:" gives nothing.
void takeDriveArgument(CheckerState& state) {
  markLine(631);
  textAssign(state.driveText, nullptr);
  markLine(633);
  textAssign(state.argumentText, upperCommandTail());
  markLine(634);
  if (!longEnoughForADrive(state.argumentText)) return;
  markLine(635);
  if (!amongAcceptedDrives(state.argumentText)) return;
  markLine(636);
  textAssign(state.driveText, state.argumentText);
}

// The way the run ends is recorded before anything is printed, so it stands even if a later
// statement raises.
[[noreturn]] void reportMissingSystemFiles(CheckerState& state) {
  state.progress.end = CheckEnd::NoSystemFiles;
  markLine(659);
  printLine("Can not find the MS-DOS files.");
  markLine(660);
  printText(TextConstant("They were expected to be in the ROOT directory of "));
  markLine(661);
  // Empty means that takeDriveArgument accepted no drive. The tail " a:" gives "drive A:" here; no
  // tail, or " G:", gives "the default drive."
  if (textLength(state.driveText) >= 1) {
    markLine(662);
    printList<"cs.">("drive ", state.driveText);
  } else {
    printLine("the default drive.");
  }
  markLine(663);
  newLine();
  markLine(664);
  printLine("Use: KELMORA [drive:]");
  markLine(665);
  endProgram();
}

// How one system file is inspected: which file it is (its path and the
// comparisons its rules make), the record fields it is compared with, where
// the findings go, and the line numbers of its statements.
struct FileInspection {
  CheckedFile file = CheckedFile::Shell;
  // Null for the shell, whose path comes from shellPath; inspect dereferences it for the two
  // system files alone.
  const TextVar* name = nullptr;  // the record's name of a system file
  const TextVar* recordDate = nullptr;
  const TextVar* recordTime = nullptr;
  // These pointers lead into the CheckerState, which owns the values. The complaints and the
  // verdict read the sizes from there after the inspection.
  std::int32_t* foundSize = nullptr;
  TextVar* foundDate = nullptr;
  TextVar* foundTime = nullptr;
  TextValue dateWarning;
  // The line numbers, in the order the statements run; 0 for a statement
  // the file does not have.
  std::uint16_t find = 0;
  std::uint16_t print = 0;
  std::uint16_t size = 0;
  std::uint16_t printSize = 0;
  std::uint16_t date = 0;
  std::uint16_t printDate = 0;
  // Stays 0 for the shell and system file B: their rule has no placeholder for the date, so this
  // line is never marked for them.
  std::uint16_t dateSkip = 0;
  std::uint16_t dateTest = 0;
  std::uint16_t dateWarn = 0;
  std::uint16_t time = 0;
  std::uint16_t printTime = 0;
  // Stays 0 for system file B, whose time is compared even when the record holds zeros.
  std::uint16_t timeSkip = 0;
  std::uint16_t timeTest = 0;
  std::uint16_t timeWarn = 0;
  std::uint16_t end = 0;
};

// How one stamp is compared: the file and the stamp, whose rule says whether
// the record's placeholder skips it, and the lines of the skip test, the
// comparison and the warning.
struct StampCheck {
  CheckedFile file = CheckedFile::Shell;
  Stamp stamp = Stamp::Date;
  // skipLine may be 0, because it is marked only when placeholderSkips holds for this file and
  // stamp.
  std::uint16_t skipLine = 0, testLine = 0, warnLine = 0;
};

// Beeps and warns when the stamp found differs from the record's. A date
// warning ends its line, so the time starts the next; a time warning leaves
// the line open for the line end that follows it.
void warnIfChanged(CheckerState& state, const TextVar& found, const TextVar& expected,
                   const StampCheck& check, TextValue warning) {
  // Two conditions must hold for a skip: the rule allows it for this file and stamp, and the
  // record holds that stamp's placeholder. A recorded time of 00:00:00 returns here for the shell,
  // but for system file B it is compared as text, and a found time of 11:00:00 gives a warning.
  if (placeholderSkips(check.file, check.stamp)) {
    markLine(check.skipLine);
    if (isPlaceholder(check.stamp, expected.view())) return;
  }
  markLine(check.testLine);
  if (!stampChanged(found.view(), expected.view())) return;
  markLine(check.warnLine);
  state.progress.warningShown = true;
  printText(kBell);
  printBlinking(kWarning);
  printReverse(warning);
  if (warning != kTimeWarning.value()) newLine();
}

// One search feeds the whole method: foundSize, foundDate and foundTime read what findCheckedFile
// left behind, so no other search may come between them. The row is printed in pieces, each after
// its value is fetched.
void inspect(CheckerState& state, const FileInspection& file) {
  markLine(file.find);
  TextValue path = file.file == CheckedFile::Shell ? shellPath(state.driveText)
                                                   : systemFilePath(state.driveText, *file.name);
  textAssign(state.foundName, findCheckedFile(path));
  markLine(file.print);
  printList<"csc">("Found: ", state.foundName, ",");
  markLine(file.size);
  // After a failed search the size keeps its earlier value, 0 in a fresh state. The date and time
  // below are read regardless and show the stamps of the file found before. If COMMAND.COM is
  // missing, those are system file A's, from the search in mainSequence.
  if (!nothingFound(state.foundName)) *file.foundSize = foundSize();
  markLine(file.printSize);
  printList<"lc">(*file.foundSize, "bytes, ");

  markLine(file.date);
  textAssign(*file.foundDate, dateText(foundDate()));
  markLine(file.printDate);
  printText(*file.foundDate);
  warnIfChanged(state, *file.foundDate, *file.recordDate,
                {file.file, Stamp::Date, file.dateSkip, file.dateTest, file.dateWarn},
                file.dateWarning);
  markLine(file.time);
  textAssign(*file.foundTime, timeText(foundTime()));
  markLine(file.printTime);
  printList<"cs">(" ", *file.foundTime);
  warnIfChanged(state, *file.foundTime, *file.recordTime,
                {file.file, Stamp::Time, file.timeSkip, file.timeTest, file.timeWarn},
                kTimeWarning);
  markLine(file.end);
  newLine();
}

void inspectSystemFiles(CheckerState& state) {
  ReferenceRecord& r = state.record;
  const FileInspection files[] = {
      {.file = CheckedFile::Shell,
       .recordDate = &r.shellDate,
       .recordTime = &r.shellTime,
       .foundSize = &state.shellFoundSize,
       .foundDate = &state.shellFoundDate,
       .foundTime = &state.shellFoundTime,
       .dateWarning = kShellDateWarning,
       .find = 667,
       .print = 669,
       .size = 670,
       .printSize = 671,
       .date = 672,
       .printDate = 673,
       .dateTest = 674,
       .dateWarn = 675,
       .time = 676,
       .printTime = 677,
       .timeSkip = 678,
       .timeTest = 679,
       .timeWarn = 680,
       .end = 681},
      {.file = CheckedFile::SystemA,
       .name = &r.sysAName,
       .recordDate = &r.sysADate,
       .recordTime = &r.sysATime,
       .foundSize = &state.sysAFoundSize,
       .foundDate = &state.sysAFoundDate,
       .foundTime = &state.sysAFoundTime,
       .dateWarning = kDateWarning,
       .find = 682,
       .print = 684,
       .size = 685,
       .printSize = 686,
       .date = 687,
       .printDate = 688,
       .dateSkip = 689,
       .dateTest = 690,
       .dateWarn = 691,
       .time = 692,
       .printTime = 693,
       .timeSkip = 694,
       .timeTest = 695,
       .timeWarn = 696,
       .end = 697},
      {.file = CheckedFile::SystemB,
       .name = &r.sysBName,
       .recordDate = &r.sysBDate,
       .recordTime = &r.sysBTime,
       .foundSize = &state.sysBFoundSize,
       .foundDate = &state.sysBFoundDate,
       .foundTime = &state.sysBFoundTime,
       .dateWarning = kDateWarning,
       .find = 698,
       .print = 700,
       .size = 701,
       .printSize = 702,
       .date = 703,
       .printDate = 704,
       .dateTest = 705,
       .dateWarn = 706,
       .time = 707,
       .printTime = 708,
       .timeTest = 709,
       .timeWarn = 710,
       .end = 711},
  };
  for (const FileInspection& file : files) inspect(state, file);
}

// Takes back the prompt and the blank row above it. If the size line is on row s, the prompt is on
// s + 2 and Enter leaves the cursor on s + 3; two steps up reach s + 1, where the next complaint
// starts. The reply is stored but does not affect the check.
void pause(CheckerState& state, std::uint16_t promptLine, std::uint16_t upLine,
           std::uint16_t clearLine) {
  markLine(promptLine);
  inputText(kPausePrompt, state.pauseReply);
  markLine(upLine);
  cursorUp();
  cursorUp();
  markLine(clearLine);
  clearBelowCursor();
}

void complainAboutShell(CheckerState& state) {
  ReferenceRecord& r = state.record;
  markLine(713);
  if (!sizeWrong(state.shellFoundSize, r.shellSize)) return;
  markLine(714);
  state.progress.warningShown = true;
  printReverse(kLeadIn);
  newLine();
  markLine(715);
  // The join constant names the kind of each part in order (plain, text, character, text, plain)
  // and has to match the list. For PC-DOS 3.3 the row says "COMMAND.COM is not the correct size
  // for PC-DOS 3.3".
  printReverse(textConcatList({kJoinPlainTextCharTextPlain},
                              {" COMMAND.COM is not the correct size for ", r.osName, ' ',
                               realToText(state.systemVersion), "  "}));
  newLine();
  markLine(716);
  // Tells complainAboutSystemFile that the lead-in has been shown. It tests for exactly -1, so
  // another value would print the lead-in again.
  state.complained = -1;
  markLine(717);
  newLine();
  markLine(718);
  printList<"clclc.">("COMMAND.COM is", state.shellFoundSize, " bytes long, it should be",
                      r.shellSize, "bytes.");
  markLine(719);
  newLine();
  pause(state, 720, 721, 722);
}

// The complaint about system file A (first line 723, with a pause) or B
// (first line 733, without).
void complainAboutSystemFile(CheckerState& state, const TextVar& name, std::int32_t found,
                             std::int32_t expected, std::uint16_t first, bool pauses) {
  // Line numbers are offsets from first. System file A uses 723 to 732, its pause included, and B
  // 733 to 739, so giveVerdict can start at 740.
  markLine(first);
  if (!sizeWrong(found, expected)) return;
  markLine(first + 1);
  state.progress.warningShown = true;
  // Nothing in this method sets complained. With all three sizes wrong the lead-in appears once,
  // from the shell's complaint; with A and B wrong and the shell right it appears twice.
  if (state.complained != -1) {
    markLine(first + 2);
    printReverse(kLeadIn);
    newLine();
  }
  markLine(first + 3);
  printReverse(textConcatList({kJoinCharTextPlainTextCharTextPlain},
                              {' ', name, " is not the correct size for ", state.record.osName, ' ',
                               realToText(state.systemVersion), "  "}));
  newLine();
  markLine(first + 4);
  newLine();
  markLine(first + 5);
  printList<"sclclc.">(name, " is", found, " bytes long, it should be", expected, "bytes.");
  markLine(first + 6);
  newLine();
  if (pauses) pause(state, first + 7, first + 8, first + 9);
}

[[noreturn]] void giveVerdict(CheckerState& state) {
  ReferenceRecord& r = state.record;
  markLine(740);
  // The sum wraps at 32 bits: 2147483647 + 2147483647 + 2 gives 0.
  const std::int32_t foundTotal =
      totalOfSizes(state.shellFoundSize, state.sysAFoundSize, state.sysBFoundSize);
  // Compares the totals, not the single files. Sizes of 25001, 22001 and 29998 each draw a
  // complaint against 25000, 22000 and 30000, yet add up to 77000 and so reach the all clear.
  if (!sizeWrong(foundTotal, r.totalSize)) {
    state.progress.end = CheckEnd::AllClear;
    markLine(750);
    printList<"cscr.">("All apears to be well for ", r.osName, " version", r.version);
    markLine(751);
    printList<"clc.">("DOS files are", foundTotal, "bytes long.");
    markLine(752);
    newLine();
    markLine(753);
    printLine("By the way this file should be 45,480 bytes long, with a");
    markLine(754);
    printLine("06/25/88 19:37 date and timestamp.");
    markLine(755);
    endProgram();
  }
  state.progress.end = CheckEnd::Danger;
  markLine(741);
  printLine(kBellLine);
  markLine(742);
  printReverse(kDangerAdvice);
  newLine();
  markLine(743);
  // Names the record's version, whereas the complaints name the version DOS reported.
  printReverse(textConcatList({kJoinPlainTextPlain},
                              {" indicated?  Because DOS file sizes are not correct for version ",
                               realToText(r.version), ".  "}));
  newLine();
  markLine(744);
  newLine();
  markLine(745);
  printBlinking(kDanger);
  newLine();
  markLine(746);
  newLine();
  markLine(747);
  printList<"clclc.">("DOS files are", foundTotal, " bytes long, they should be", r.totalSize,
                      "bytes.");
  markLine(748);
  printLine(kBellLine);
  markLine(749);
  endProgram();
}

[[noreturn]] void mainSequence(CheckerState& state) {
  printTitleAndVersion(state);
  takeDriveArgument(state);
  markLine(637);
  // Armed before the open, so that a data file that can't be opened resumes in missingFileHandler.
  armHandler(1, static_cast<Continuation>(Resume::MissingFile));
  markLine(639);
  openReferenceFile();
  markLine(640);
  // The same slot is pointed at the read error once the file is open and before the first record
  // is read; otherwise a failed read would be reported as a missing file.
  armHandler(1, static_cast<Continuation>(Resume::ReadError));
  selectReferenceRecord(state);
  finishRecordSelection(state);
  markLine(657);
  textAssign(state.foundName,
             findCheckedFile(systemFilePath(state.driveText, state.record.sysAName)));
  markLine(658);
  if (nothingFound(state.foundName)) reportMissingSystemFiles(state);
  // Moves from row 11 to row 9, so the first "Found:" line takes the place of the version line.
  // The clears remove the old text first, since a shorter line would leave its tail showing.
  cursorUp();
  cursorUp();
  clearBelowCursor();
  clearToLineEnd();

  inspectSystemFiles(state);
  // The shell comes first because its complaint decides whether the other two print the lead-in.
  complainAboutShell(state);
  complainAboutSystemFile(state, state.record.sysAName, state.sysAFoundSize, state.record.sysASize,
                          723, true);
  complainAboutSystemFile(state, state.record.sysBName, state.sysBFoundSize, state.record.sysBSize,
                          733, false);
  giveVerdict(state);
}

[[noreturn]] void missingFileHandler(CheckerState& state) {
  state.progress.end = CheckEnd::NotChecked;
  newLine();
  markLine(758);
  printLine("Can not find KELMORA.DAT, this file contains the DOS version and file");
  markLine(759);
  printLine("information. Aborting to Op-System.");
  markLine(760);
  endProgram();
}

// Reached for a failed read and also when the data runs out before the end marker has been read.
[[noreturn]] void readErrorHandler(CheckerState& state) {
  state.progress.end = CheckEnd::NotChecked;
  newLine();
  markLine(763);
  printLine("Encountered an unexpected I/O error in the KELMORA.DAT file.");
  markLine(764);
  printLine("aAborting to Op-System.");
  markLine(765);
  endProgram();
}

}  // namespace

void runChecker() {
  CheckProgress unread;
  runChecker(unread);
}

void runChecker(CheckProgress& progress) {
  initRuntime(0);
  setDisplayMode(1);
  // Lives outside the loop, so a handler still has the same state and progress after mainSequence
  // has been unwound.
  CheckerState state(progress);
  auto resume = Resume::MainSequence;
  // A raise through an armed slot unwinds to here and the run goes on at the
  // slot's continuation; the slot stays armed, so a handler can be entered
  // again the same way.
  for (;;) {
    try {
      // No case needs a break, because the functions called never return. They leave by a
      // HandlerTransfer, caught below, or by the exit, which passes through to the caller.
      switch (resume) {
        case Resume::MainSequence:
          mainSequence(state);
        case Resume::MissingFile:
          missingFileHandler(state);
        case Resume::ReadError:
          readErrorHandler(state);
      }
    } catch (const HandlerTransfer& transfer) {
      // Undoes the cast made at armHandler: the number is the Resume value given there.
      resume = static_cast<Resume>(transfer.continuation);
    }
  }
}

}  // namespace kelmora::checker
