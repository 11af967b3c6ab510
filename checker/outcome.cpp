// SPDX-License-Identifier: GPL-3.0-or-later
// The outcome of a check from what its routine recorded.
#include "checker/outcome.h"

namespace kelmora::checker {

Outcome outcomeOfCheck(const CheckProgress& progress, int status) {
  // Tested before the recorded end, because a runtime error leaves that at Unfinished, which the
  // switch would turn into verdict 4 instead of 3.
  if (status != 0) return Outcome::ErrorReport;
  switch (progress.end) {
    case CheckEnd::AllClear:
      // A size advice can still end in AllClear; the flag then makes the verdict 1, not 0.
      return progress.warningShown ? Outcome::Warned : Outcome::AllClear;
    case CheckEnd::Danger:
      return Outcome::Warned;
    case CheckEnd::Unfinished:
    case CheckEnd::NotChecked:
    case CheckEnd::NoSystemFiles:
      return Outcome::NotChecked;
  }
  return Outcome::NotChecked;
}

int verdictStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::AllClear:
      return 0;
    case Outcome::Warned:
      return 1;
    case Outcome::NotChecked:
      return 4;
    case Outcome::ErrorReport:
      return 3;
  }
  // Reached only by a value outside the enumerators, which counts as not checked.
  return 4;
}

}  // namespace kelmora::checker
