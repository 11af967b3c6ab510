// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): the check's screens as a user sees them, written
// once for the tests of every layer: the title box, the lines of each report
// and each early end, the worked example's table with its reports, and the
// sample drive's. Rows are UTF-8 with trailing blanks cut, as the text and
// cells screens show them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host/version.h"
#include "testing/text_helpers.h"

namespace kelmora::testing {

// The eight rows of the title box (trailing blanks kept: there are none) and
// the blank row below it.
inline std::vector<std::string> titleBoxRows() {
  return {
      "\u250C" + repeat("\u2500", 77) + "\u2510",
      "\u2502 KELMORA V:1.1         BRANMOOR                                 25 June 1988 \u2502",
      "\u2502" + std::string(77, ' ') + "\u2502",
      "\u2502 Check the size and other vital statistics of the DOS Op-System files to see \u2502",
      "\u2502                  your DOS has been contaminated by a virus.                 \u2502",
      "\u2502" + std::string(77, ' ') + "\u2502",
      "\u2502    by: TESSALUN" + std::string(61, ' ') + "\u2502",
      "\u2514" + repeat("\u2500", 77) + "\u2518",
      "",
  };
}

// Rows in a row, as the report shows them one after the other.
inline std::vector<std::string> joinedRows(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> rows;
  for (const std::vector<std::string>& part : parts) {
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

// The title box's rows followed by the given ones: a report as it reads.
inline std::vector<std::string> belowTitleBox(const std::vector<std::string>& rows) {
  return joinedRows({titleBoxRows(), rows});
}

// The pause's prompt, on the row below the size advice.
inline const std::string kPausePrompt = "Press \u25C4\u2500\u2500\u2518 to continue.";

// The line that tells the version the op system reports: above the report of
// a fallback record, and above an unknown version's apology.
inline std::string reportedVersionLine(const std::string& version) {
  return "The op system reports you have DOS version " + version;
}

// One file's line of the report: the name as the directory holds it, the
// size, the date and the time.
inline std::string foundLine(const std::string& name, long size, const std::string& date,
                             const std::string& time) {
  return "Found: " + name + ", " + std::to_string(size) + " bytes, " + date + " " + time;
}

// The all-clear verdict, after the three "Found:" lines: the record's
// system and version, the total it gives, and the note on the program's own
// file.
inline std::string allClearLine(const std::string& osName, const std::string& version) {
  return "All apears to be well for " + osName + " version " + version;
}
inline std::vector<std::string> allClearRows(const std::string& osName, const std::string& version,
                                             long total) {
  return {
      allClearLine(osName, version),
      "DOS files are " + std::to_string(total) + " bytes long.",
      "",
      "By the way this file should be 45,480 bytes long, with a",
      "06/25/88 19:37 date and timestamp.",
  };
}

// The lead-in of the first size advice of each run of them.
inline const std::string kTakeTwoLine = " Take two kelmora and call DOS in the morning as your";

// One file's size advice: `system` is the record's system and version, as
// in "PC-DOS 3.3". The pause follows it on the blank row.
inline std::vector<std::string> sizeAdviceRows(const std::string& file, const std::string& system,
                                               long size, long expected) {
  return {
      " " + file + " is not the correct size for " + system,
      "",
      file + " is " + std::to_string(size) + "  bytes long, it should be " +
          std::to_string(expected) + " bytes.",
  };
}

// The danger verdict after the advice: the total against the record's.
inline const std::string kDangerLine =
    " DANGER your Op-System is corrupted or may be infected with a virus!!!";
inline std::vector<std::string> dangerVerdictRows(const std::string& version, long total,
                                                  long expected) {
  return {
      " Have you taken your two kelmora and called DOS as your perscription",
      " indicated?  Because DOS file sizes are not correct for version " + version + ".",
      "",
      kDangerLine,
      "",
      "DOS files are " + std::to_string(total) + "  bytes long, they should be " +
          std::to_string(expected) + " bytes.",
  };
}

// The usage lines, from row 11, when neither system's files are found;
// `where` is "drive B:" or "the default drive.".
inline std::vector<std::string> usageRows(const std::string& where) {
  return {
      "Unable to find PC-DOS files.",
      "Checking for MS-DOS.",
      "Can not find the MS-DOS files.",
      "They were expected to be in the ROOT directory of " + where,
      "",
      "Use: KELMORA [drive:]",
  };
}

// The screen from row 10 on when the table cannot be opened.
inline const std::string kMissingTableLine =
    "Can not find KELMORA.DAT, this file contains the DOS version and file";
inline std::vector<std::string> missingTableRows() {
  return {"", "", kMissingTableLine, "information. Aborting to Op-System."};
}

// The screen from row 10 on after a read error in the table.
inline const std::string kReadErrorLine =
    "Encountered an unexpected I/O error in the KELMORA.DAT file.";
inline std::vector<std::string> readErrorRows() {
  return {"", "", kReadErrorLine, "aAborting to Op-System."};
}

// The screen from row 9 on when the table has no record of the version.
inline const std::string kUnknownVersionLine =
    "I do not know the correct information for your version of DOS, sorry.";
inline std::vector<std::string> unknownVersionRows(const std::string& version) {
  return {reportedVersionLine(version), "", kUnknownVersionLine};
}

// The untrapped error's two lines, with the line number of the statement.
inline std::vector<std::string> untrappedErrorRows(int line) {
  return {"Error SL", "Line number = " + std::to_string(line)};
}

// What --version writes for a program of the build: its name (with the
// package's for kelmora-record) and the release, then the copyright, licence
// and no-warranty lines.
inline std::string versionOutput(const std::string& program) {
  return program + (program == "kelmora" ? "" : " (kelmora)") + " " +
         std::string(platform::kReleaseVersion) +
         "\n"
         "Copyright (C) 2026 the kelmora authors\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// The lines that end --help: where to report bugs and the home page, as the
// build was configured.
inline std::string helpEnding() {
  return "\nReport bugs to: " + std::string(platform::kBugReportAddress) +
         "\nkelmora home page: <" + std::string(platform::kHomePage) + ">\n";
}

// The worked example: one PC-DOS 3.3 record of a drive whose COMMAND.COM,
// SYSFILEA.COM and SYSFILEB.COM are 25000, 22000 and 30000 bytes, each
// stamped 01/02/88 10:00:00; and the end marker that closes every table.
inline const std::string kExampleRecord =
    "PC-DOS,3.3,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00,77000,"
    "SYSFILEA.COM,SYSFILEB.COM\r\n";
inline const std::string kEndMarker = "END,99,0,,,0,,,0,,,0,,\r\n";

// The example's report from row 9 when its drive matches the record.
inline std::vector<std::string> exampleAllClearRows() {
  return joinedRows({{"Found: COMMAND.COM, 25000 bytes, 01/02/88 10:00:00",
                      "Found: SYSFILEA.COM, 22000 bytes, 01/02/88 10:00:00",
                      "Found: SYSFILEB.COM, 30000 bytes, 01/02/88 10:00:00"},
                     allClearRows("PC-DOS", "3.3", 77000)});
}

// The MS-DOS record that follows the example's in the fallback table, for
// a drive whose system files are IO.SYS and MSDOS.SYS of the same sizes and
// stamps; and its report from row 9, two rows lower than the first record's.
inline const std::string kFallbackRecord =
    "MS-DOS,3.3,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00,77000,"
    "IO.SYS,MSDOS.SYS\r\n";
inline std::vector<std::string> fallbackAllClearRows() {
  return joinedRows(
      {{reportedVersionLine("3.3"), "", "Found: COMMAND.COM, 25000 bytes, 01/02/88 10:00:00",
        "Found: IO.SYS, 22000 bytes, 01/02/88 10:00:00",
        "Found: MSDOS.SYS, 30000 bytes, 01/02/88 10:00:00"},
       allClearRows("MS-DOS", "3.3", 77000)});
}

// A bell, where the cursor stood when it rang.
struct ScreenBell {
  int row = 0;
  int column = 0;
};

// The example's drive with a COMMAND.COM of 25100 bytes stamped 05/01/88
// 09:30:00: both stamp warnings, the size advice and its pause, then the
// danger verdict. Its last bell line ends on the bottom row, so the screen
// has scrolled up one row: the report starts on row 8.
inline std::vector<std::string> longerShellDangerRows() {
  return joinedRows({
      {"Found: COMMAND.COM, 25100 bytes, 05/01/88WARNING:  DATESTAMP HAS BEEN CHANGED.",
       " 09:30:00WARNING:  TIMESTAMP HAS BEEN CHANGED",
       "Found: SYSFILEA.COM, 22000 bytes, 01/02/88 10:00:00",
       "Found: SYSFILEB.COM, 30000 bytes, 01/02/88 10:00:00", kTakeTwoLine},
      sizeAdviceRows("COMMAND.COM", "PC-DOS 3.3", 25100, 25000),
      {""},
      dangerVerdictRows("3.3", 77100, 77000),
  });
}
// Its highlighted rows' attributes, two hex digits a cell: WARNING: blinks,
// the warnings, the lead-in and the advice are in reverse video, the danger
// line blinks.
inline std::map<int, std::string> longerShellDangerAttributes() {
  return {
      {8, repeat("07", 41) + repeat("87", 9) + repeat("70", 29) + "07"},
      {9, repeat("07", 9) + repeat("87", 9) + repeat("70", 28) + repeat("07", 34)},
      {12, repeat("70", 54) + repeat("07", 26)},
      {20, repeat("87", 71) + repeat("07", 9)},
  };
}
// Its bells: before each stamp warning (the first two, before the pause),
// and the verdict's two bell lines.
inline std::vector<ScreenBell> longerShellBells() { return {{9, 41}, {10, 9}, {17, 0}, {24, 0}}; }

// Bells as the cells screen lists them.
inline std::vector<std::string> bellLines(const std::vector<ScreenBell>& bells) {
  std::vector<std::string> lines;
  for (const ScreenBell& bell : bells) {
    lines.push_back("bell " + std::to_string(bell.row) + " " + std::to_string(bell.column));
  }
  return lines;
}

// The sample drive (scripts/make-sample.sh): PC-DOS 3.30's COMMAND.COM,
// IBMBIO.COM and IBMDOS.COM of 25307, 22100 and 30159 bytes. Its report
// from row 9 against its record.
inline std::vector<std::string> sampleAllClearRows() {
  return joinedRows({{"Found: COMMAND.COM, 25307 bytes, 03/17/87 12:00:00",
                      "Found: IBMBIO.COM, 22100 bytes, 03/18/87 12:00:00",
                      "Found: IBMDOS.COM, 30159 bytes, 03/17/87 12:00:00"},
                     allClearRows("PC-DOS", "3.3", 77566)});
}

// The tampered sample (COMMAND.COM 4 bytes longer) at its pause: the whole
// screen down to the prompt's row, then the verdict that ends the report.
inline std::vector<std::string> tamperedSampleAtThePause() {
  return joinedRows({titleBoxRows(),
                     {"Found: COMMAND.COM, 25311 bytes, 03/17/87 12:00:00",
                      "Found: IBMBIO.COM, 22100 bytes, 03/18/87 12:00:00",
                      "Found: IBMDOS.COM, 30159 bytes, 03/17/87 12:00:00", kTakeTwoLine},
                     sizeAdviceRows("COMMAND.COM", "PC-DOS 3.3", 25311, 25307),
                     {"", kPausePrompt}});
}
inline std::vector<std::string> tamperedSampleVerdictRows() {
  return dangerVerdictRows("3.3", 77570, 77566);
}

}  // namespace kelmora::testing
