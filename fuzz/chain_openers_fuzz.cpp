// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry for the chain openers (a VMDK's extents and parents, a
// QCOW's backing file, an EWF set's segments): every input is a packed
// folder of files; built and run by scripts/fuzz-chain-openers.sh.
#include <cstddef>
#include <cstdint>

#include "fuzz/chain_openers_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!kelmora::platform::fuzzing::exerciseChainOpeners({data, size})) __builtin_trap();
  return 0;
}
