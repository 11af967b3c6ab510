// What a finished check found, read from the steps its routine ran, and the
// exit status that tells it to a script.
#pragma once

namespace kelmora::checker {

enum class Outcome {
  AllClear,     // the all-clear with no warning on the way
  Warned,       // the danger verdict, a stamp warning or a size advice
  NotChecked,   // no table, a read error in it, no record, no system files
  ErrorReport,  // an untrapped runtime error was reported
};

// The outcome of the check that has just ended with `status`, taken from the
// line markers of its routine (where it ended, which steps ran), never from
// the screen, whose text a data field can imitate.
Outcome outcomeOfCheck(int status);

// The exit status that names an outcome: 0, 1, 4, or 3 after an "Error" report.
int verdictStatus(Outcome outcome);

}  // namespace kelmora::checker
