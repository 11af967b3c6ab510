// The checker's main routine.
#include "checker/checker.h"

#include "runtime/error_trap.h"

namespace kelmora::checker {

void runChecker() {
  runtime::initRuntime(0);
  runtime::endProgram();
}

}  // namespace kelmora::checker
