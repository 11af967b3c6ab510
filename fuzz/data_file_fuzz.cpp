// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry: the whole checker on arbitrary KELMORA.DAT bytes; built and
// run by scripts/fuzz-checker.sh.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/checker_fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!kelmora::checker::fuzzing::runChecker(bytes, " A:")) __builtin_trap();
  return 0;
}
