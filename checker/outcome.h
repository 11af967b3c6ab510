// SPDX-License-Identifier: GPL-3.0-or-later
// What a finished check found, as its routine recorded it, and the exit
// status that tells it to a script.
#pragma once

#include <cstddef>

namespace kelmora::checker {

// Where the check ended, recorded by the statement that ends it; an
// untrapped runtime error ends it inside the runtime, with none recorded.
enum class CheckEnd {
  Unfinished,
  AllClear,       // the all-clear verdict
  Danger,         // the danger verdict
  NotChecked,     // no table, a read error in it, no record for the version
  NoSystemFiles,  // the system files were not found in the root
};

// What the check has shown and how it ended, recorded by its routine where
// each happens (never taken from the screen, whose text a data field can
// imitate). It outlives the run, so that the program's end can read it.
struct CheckProgress {
  bool warningShown = false;  // a stamp warning or a size advice
  CheckEnd end = CheckEnd::Unfinished;
  std::size_t recordsRead = 0;  // records read from the table; the last one is in use
};

enum class Outcome {
  AllClear,     // the all-clear with no warning on the way
  Warned,       // the danger verdict, a stamp warning or a size advice
  NotChecked,   // no table, a read error in it, no record, no system files
  ErrorReport,  // an untrapped runtime error was reported
};

// The outcome of the check that has just ended with `status`.
Outcome outcomeOfCheck(const CheckProgress& progress, int status);

// The exit status that names an outcome: 0, 1, 4, or 3 after an "Error" report.
int verdictStatus(Outcome outcome);

}  // namespace kelmora::checker
