// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry: the whole checker, with the bundled table, on arbitrary
// command tails; built and run by scripts/fuzz-checker.sh.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/checker_fuzz_run.h"

namespace {
std::string bundledTable() {
  std::ifstream file("KELMORA.DAT", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string table = bundledTable();
  const std::string tail(reinterpret_cast<const char*>(data), size);
  if (!kelmora::checker::fuzzing::runChecker(table, tail)) __builtin_trap();
  return 0;
}
