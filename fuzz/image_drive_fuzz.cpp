// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry for the image reader: every input is a disk image held in
// memory; built and run by scripts/fuzz-image.sh.
#include <cstddef>
#include <cstdint>

#include "fuzz/image_fuzz_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelmora::platform::fuzzing::exerciseImage({data, size})) __builtin_trap();
  return 0;
}
