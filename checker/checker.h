// SPDX-License-Identifier: GPL-3.0-or-later
// The checker: one sequential routine from the title box to the verdict.
#pragma once

#include "checker/outcome.h"

namespace kelmora::checker {

// Runs the whole check on the bound platform, recording in `progress` what
// it shows and how it ends. Never returns: every way out ends the process
// through the platform (ProcessExit).
[[noreturn]] void runChecker(CheckProgress& progress);
// The same for a run whose outcome nobody reads.
[[noreturn]] void runChecker();

}  // namespace kelmora::checker
