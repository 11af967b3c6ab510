// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and selecting records of the reference data file.
#include "checker/reference_data.h"

#include "runtime/console.h"
#include "runtime/dos_services.h"
#include "runtime/error_trap.h"
#include "runtime/numbered_files.h"

namespace kelmora::checker {

using namespace runtime;

namespace {

constexpr TextConstant kDataFileName("KELMORA.DAT");

// Reads the next record into the fields, counting it: the last one read is
// the record in use.
void readNextRecord(CheckerState& state) {
  readReferenceRecord(kReferenceFileNumber, state.record);
  ++state.progress.recordsRead;
}

// The same in the search for the running version, which looks at nothing but
// the version of a record it does not stop on.
void scanNextRecord(CheckerState& state) {
  scanReferenceRecord(kReferenceFileNumber, state.record, state.systemVersion);
  ++state.progress.recordsRead;
}

}  // namespace

void openReferenceFile() { openFile(kDataFileName, 0, kReferenceFileNumber, 10, 0); }

void selectReferenceRecord(CheckerState& state) {
  ReferenceRecord& record = state.record;
  markLine(641);
  record.version = 0;
  for (;;) {
    markLine(643);
    if (isEndMarker(record.version)) break;
    markLine(644);
    scanNextRecord(state);
    markLine(646);
    if (selectsRecord(state.systemVersion, record.version)) break;
    markLine(647);
  }
  markLine(648);
  if (isEndMarker(record.version)) {
    state.progress.end = CheckEnd::NotChecked;
    printLine("I do not know the correct information for your version of DOS, sorry.");
    endProgram();
  }
}

void finishRecordSelection(CheckerState& state) {
  markLine(649);
  textAssign(state.foundName,
             findCheckedFile(systemFilePath(state.driveText, state.record.sysAName)));
  markLine(651);
  if (nothingFound(state.foundName)) {
    markLine(652);
    printLine("Unable to find PC-DOS files.");
    markLine(653);
    readNextRecord(state);
    markLine(655);
    printLine("Checking for MS-DOS.");
  }
  markLine(656);
  closeFile(kReferenceFileNumber);
}

}  // namespace kelmora::checker
