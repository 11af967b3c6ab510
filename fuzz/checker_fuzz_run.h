// SPDX-License-Identifier: GPL-3.0-or-later
// One whole run of the checker on the in-memory platform, for the fuzz targets
// and the replay of their findings: given the bytes of KELMORA.DAT and of the
// command tail, the version is taken from the drive, as the program does by
// default, and the run must end the way the program ends (status 0 or 3) and
// leave nothing behind on a status 0 end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "checker/checker.h"
#include "identify/drive_version.h"
#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/bound_platform.h"
#include "testing/fake_platform.h"

namespace kelmora::checker::fuzzing {

inline bool runChecker(const std::string& data, const std::string& tail) {
  kelmora::testing::FakePlatform fake;
  fake.addFile("KELMORA.DAT", data);
  fake.setCommandTailBytes(tail);
  // The files of the bundled table's records, on the current drive and on A:.
  for (const char* directory : {"", "A:"}) {
    for (const char* name : {"COMMAND.COM", "IBMBIO.COM", "IBMDOS.COM", "IO.SYS", "MSDOS.SYS"}) {
      fake.addEntry(directory, kelmora::testing::FakeEntry{name, 0x27, 0x6000, 0x1062, 25307});
    }
  }
  // A heap of the program's size of its own for each run: an untrapped error
  // leaves the data file open, as the program's end would.
  runtime::HeapScope heap(runtime::Heap::kProgramCapacity);
  const kelmora::testing::BoundPlatform bound(fake);
  int status = -1;
  try {
    runtime::initRuntime(0);
    const identify::DriveVersion version = identify::versionFromDrive();
    if (version.answer) fake.setVersion(*version.answer);
    // A build of a catalogue comes before the table, as the host shows it.
    if (!version.tablePrefix.empty()) fake.addFile("KELMORA.DAT", version.tablePrefix + data);
    kelmora::checker::runChecker();
  } catch (const platform::ProcessExit& exit) {
    status = exit.status;
  }
  if (status == 0) return heap.heap().blocksInUse() == 0 && fake.openHandles() == 0;
  return status == 3;
}

}  // namespace kelmora::checker::fuzzing
