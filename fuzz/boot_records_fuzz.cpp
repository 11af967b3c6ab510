// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry for the boot-record analysis: every input is a disk held in
// memory; built and run by scripts/fuzz-boot-records.sh.
#include <cstddef>
#include <cstdint>

#include "fuzz/boot_records_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelmora::content::fuzzing::exerciseBootRecords({data, size})) __builtin_trap();
  return 0;
}
