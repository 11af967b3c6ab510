// Reading and selecting records of the reference data file.
#include "checker/reference_data.h"

#include "runtime/console.h"
#include "runtime/dos_services.h"
#include "runtime/error_trap.h"
#include "runtime/field_reader.h"
#include "runtime/record_scan.h"

namespace kelmora::checker {

using namespace runtime;

namespace {
constexpr TextConstant kDataFileName("KELMORA.DAT");
constexpr std::uint16_t kEveryAttribute = 0xFFFF;
constexpr double kEndMarkerVersion = 99;
}  // namespace

void openReferenceFile() { openFile(kDataFileName, 0, kReferenceFileNumber, 10, 0); }

void readReferenceRecord(ReferenceRecord& r) {
  fileInputList<"srlsslsslsslss">(kReferenceFileNumber, r.osName, r.version, r.shellSize,
                                  r.shellDate, r.shellTime, r.sysASize, r.sysADate, r.sysATime,
                                  r.sysBSize, r.sysBDate, r.sysBTime, r.totalSize, r.sysAName,
                                  r.sysBName);
}

void scanReferenceRecord(ReferenceRecord& r, double systemVersion) {
  fileInputListWhereKey<"srlsslsslsslss", 1>(
      kReferenceFileNumber, {systemVersion, kEndMarkerVersion}, r.osName, r.version, r.shellSize,
      r.shellDate, r.shellTime, r.sysASize, r.sysADate, r.sysATime, r.sysBSize, r.sysBDate,
      r.sysBTime, r.totalSize, r.sysAName, r.sysBName);
}

void selectReferenceRecord(CheckerState& state) {
  ReferenceRecord& record = state.record;
  markLine(641);
  record.version = 0;
  for (;;) {
    markLine(643);
    if (record.version == kEndMarkerVersion) break;
    markLine(644);
    scanReferenceRecord(record, state.systemVersion);
    markLine(646);
    if (record.version == state.systemVersion) break;
    markLine(647);
  }
  markLine(648);
  if (record.version == kEndMarkerVersion) {
    printLine("I do not know the correct information for your version of DOS, sorry.");
    endProgram();
  }
}

void finishRecordSelection(CheckerState& state) {
  markLine(649);
  textAssign(
      state.foundName,
      findFile(textConcatList({kJoinTextCharText}, {state.driveText, '\\', state.record.sysAName}),
               kEveryAttribute));
  markLine(651);
  if (textLength(state.foundName) == 0) {
    markLine(652);
    printLine("Unable to find PC-DOS files.");
    markLine(653);
    readReferenceRecord(state.record);
    markLine(655);
    printLine("Checking for MS-DOS.");
  }
  markLine(656);
  closeFile(kReferenceFileNumber);
}

}  // namespace kelmora::checker
