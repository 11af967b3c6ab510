// The outcome of a check from the line markers of the checker's routine.
#include "checker/outcome.h"

#include <cstdint>

#include "runtime/error_trap.h"

namespace kelmora::checker {

namespace {

// The statement that ends the program after the all-clear, and the one after
// the danger verdict.
constexpr std::uint16_t kAllClearEnd = 755;
constexpr std::uint16_t kDangerEnd = 749;

// The first statement of each stamp warning and each size advice: reached
// only when that warning is given.
constexpr std::uint16_t kWarningLines[] = {675, 680, 691, 696, 706, 710, 714, 724, 734};

bool anyWarningGiven() {
  for (const std::uint16_t line : kWarningLines) {
    if (runtime::lineReached(line)) return true;
  }
  return false;
}

}  // namespace

Outcome outcomeOfCheck(int status) {
  if (status != 0) return Outcome::ErrorReport;
  switch (runtime::lineMarker()) {
    case kAllClearEnd:
      return anyWarningGiven() ? Outcome::Warned : Outcome::AllClear;
    case kDangerEnd:
      return Outcome::Warned;
    default:
      return Outcome::NotChecked;
  }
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
  return 4;
}

}  // namespace kelmora::checker
