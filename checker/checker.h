// The checker: one sequential routine from the title box to the verdict.
#pragma once

namespace kelmora::checker {

// Runs the whole check on the bound platform. Never returns: every way out
// ends the process through the platform (ProcessExit).
[[noreturn]] void runChecker();

}  // namespace kelmora::checker
