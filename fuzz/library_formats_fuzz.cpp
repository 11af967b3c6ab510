// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry for the library-backed container formats (VHD, VHDX, VMDK,
// QCOW, EWF, archives): every input is a container held in memory; built and
// run by scripts/fuzz-library-formats.sh.
#include <cstddef>
#include <cstdint>

#include "fuzz/library_formats_exercise.h"

// libewf leaks small buffers of chunks that fail to read in damaged images;
// a run checks one drive and ends, so those are left to the leak checker's
// suppressions rather than reported as findings.
extern "C" const char* __lsan_default_suppressions() { return "leak:libewf_\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelmora::platform::fuzzing::exerciseLibraryFormats({data, size})) __builtin_trap();
  return 0;
}
