// The reference data file KELMORA.DAT: opening it, selecting the record for
// the running DOS version, and falling back to the following record when the
// selected record's first system file is not on the disk.
#pragma once

#include <cstdint>

#include "runtime/text_value.h"

namespace kelmora::checker {

// The 14 fields of one record, in file order.
struct ReferenceRecord {
  runtime::TextVar osName;
  double version = 0;
  std::int32_t shellSize = 0;
  runtime::TextVar shellDate;
  runtime::TextVar shellTime;
  std::int32_t sysASize = 0;
  runtime::TextVar sysADate;
  runtime::TextVar sysATime;
  std::int32_t sysBSize = 0;
  runtime::TextVar sysBDate;
  runtime::TextVar sysBTime;
  std::int32_t totalSize = 0;
  runtime::TextVar sysAName;
  runtime::TextVar sysBName;
};

// The checker's working values; they live for the whole run.
struct CheckerState {
  double systemVersion = 0;
  runtime::TextVar driveText;
  runtime::TextVar argumentText;
  runtime::TextVar foundName;
  ReferenceRecord record;
  std::int32_t shellFoundSize = 0;
  std::int32_t sysAFoundSize = 0;
  std::int32_t sysBFoundSize = 0;
  runtime::TextVar shellFoundDate;
  runtime::TextVar sysAFoundDate;
  runtime::TextVar sysBFoundDate;
  runtime::TextVar shellFoundTime;
  runtime::TextVar sysAFoundTime;
  runtime::TextVar sysBFoundTime;
  std::int16_t complained = 0;
  runtime::TextVar pauseReply;
};

inline constexpr std::int16_t kReferenceFileNumber = 1;

void openReferenceFile();
// Ends the program when the table holds no record for the version.
void selectReferenceRecord(CheckerState& state);
void finishRecordSelection(CheckerState& state);
// Reads the next 14 fields of file number 1 into the record.
void readReferenceRecord(ReferenceRecord& record);
// Reads the next record as readReferenceRecord does when its version is the
// running one or the end marker; of any other record only the version is
// stored, which is all the search for the running version looks at.
void scanReferenceRecord(ReferenceRecord& record, double systemVersion);

}  // namespace kelmora::checker
