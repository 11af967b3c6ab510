// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry for the disk formats the project reads itself (VDI, the
// floppy archives) and their recognition: every input is an image file held
// in memory; built and run by scripts/fuzz-disk-formats.sh.
#include <cstddef>
#include <cstdint>

#include "fuzz/disk_formats_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelmora::platform::fuzzing::exerciseDiskFormats({data, size})) __builtin_trap();
  return 0;
}
