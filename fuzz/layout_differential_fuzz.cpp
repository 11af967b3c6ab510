// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry comparing the project's readers of QCOW, dynamic VHD,
// VHDX, sparse VMDK and VDI with plain reference readers, sector by sector;
// built and run by scripts/fuzz-layout-differential.sh.
#include <cstddef>
#include <cstdint>

#include "fuzz/layout_differential_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelmora::platform::fuzzing::readerAgreesWithReference({data, size})) __builtin_trap();
  return 0;
}
