// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record --add-to TABLE: the record put where the check will use it
// for drives like the recorded one, without taking that place from another
// build's drives, written safely (a backup, a temporary file renamed over the
// table, nothing written when anything is wrong).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "recorder/record_line.h"

namespace kelmora::recorder {

// A record of the table as the check reads it, for placing another.
struct PlacedRecord {
  double version = 0;
  std::string sysAName;
  std::string sysBName;
};

enum class PlacementKind {
  Top,      // the version is new: first in the table, so no fallback changes
  Replace,  // the record at `index` names the same pair for the version
  Insert,   // right after the version's only record, at `index`
  Refused,  // the version's two places hold other builds' records
};

struct Placement {
  PlacementKind kind = PlacementKind::Refused;
  std::size_t index = 0;  // the record replaced, or the place taken
};

// A version holds at most two usable records: its first, and the one right
// after it, the fallback for the other pair of system-file names.
Placement placeRecord(const std::vector<PlacedRecord>& table, const PlacedRecord& added);

struct AdditionOutcome {
  int status = 0;      // 0 added, 1 refused, 2 the table cannot be used
  std::string notice;  // what was replaced or which place was taken
  std::string error;   // why nothing was written
};

// Adds the record line to the table at the host path (through a symbolic link
// to its target). The previous table is kept as PATH.bak; the new one is
// written beside it and renamed over it, with the table's mode and owner,
// after it has read back through the check's field reader to the end marker.
AdditionOutcome addToTable(const std::string& tablePath, const RecordValues& values,
                           const std::string& line);

}  // namespace kelmora::recorder
