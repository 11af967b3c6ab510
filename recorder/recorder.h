// SPDX-License-Identifier: GPL-3.0-or-later
// Taking a reference record from a known-good system: finds the three files
// in the drive's root the way the checker's inspection does and builds the
// record line the checker will match.
#pragma once

#include <array>
#include <string>

#include "identify/known_records.h"
#include "recorder/record_line.h"

namespace kelmora::recorder {

using identify::kKnownPairs;
using identify::SystemPair;

struct RecordRequest {
  std::string driveText;  // "A:" to "F:", or empty for the current drive
  std::string osName;     // empty: PC-DOS or MS-DOS by the pair found
  std::string sysAName;   // both empty: the first pair found of
  std::string sysBName;   //   IBMBIO.COM/IBMDOS.COM and IO.SYS/MSDOS.SYS
};

enum class RecordStatus { Recorded = 0, Failed = 1 };

struct RecordOutcome {
  RecordStatus status = RecordStatus::Failed;
  RecordValues values;  // what the line holds, when recorded
  std::string line;     // the record, ended by CR LF, when recorded
  std::string error;    // one line for standard error otherwise
};

// Runs on the bound platform, through the runtime only; the DOS version is
// what function 30h reports.
RecordOutcome recordSystem(const RecordRequest& request);

}  // namespace kelmora::recorder
