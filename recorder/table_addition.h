// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record --add-to TABLE: the record put where the check will use it
// for drives like the recorded one, without taking that place from another
// build's drives, written safely (under the table's lock, a backup, a new file
// renamed over the table, nothing written when anything is wrong), the table
// streamed rather than held.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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

// The same choice made record by record in table order, keeping only the two
// records it depends on.
class RecordPlacer {
 public:
  explicit RecordPlacer(PlacedRecord added) : added_(std::move(added)) {}
  // Takes the table's next record; true when it is one the placement may
  // name (the version's first record or the one right after it).
  bool take(const PlacedRecord& record);
  Placement placement() const;

 private:
  PlacedRecord added_;
  std::size_t taken_ = 0;
  std::optional<std::size_t> first_;  // the version's first record
  std::optional<PlacedRecord> firstRecord_;
  std::optional<PlacedRecord> nextRecord_;  // the record right after it
};

struct AdditionOutcome {
  int status = 0;      // 0 added, 1 refused, 2 the table cannot be used
  std::string notice;  // what was replaced or which place was taken
  std::string error;   // why nothing was written
};

// The points an addition passes, in order, for tests that stop it there.
enum class AdditionStep {
  Locked,         // the table's lock is held, nothing read yet
  Read,           // the table is read and the place chosen
  BackupWritten,  // the copy of the table is written, not yet named
  BackupNamed,    // the copy is TABLE.new, not yet renamed to TABLE.bak
  NewWritten,     // the new table is written and read back, not yet named
  NewNamed,       // the new table is TABLE.new, not yet renamed over the table
  Replaced,       // the new table is the table; the lock is still held
};

// What tests change of an addition.
struct AdditionSeams {
  std::function<void(AdditionStep)> reached;  // called at each step
  bool unnamedFilesRefused = false;           // as on a file system without O_TMPFILE
};

// Adds the record line to the table at the host path (through a symbolic link
// to its target), holding the table's lock (TABLE.lock beside it) from
// before it reads the table to after the new one is in place, so that
// additions made at once land in turn. The previous table is kept as
// PATH.bak; the new one is written beside it and renamed over it, with the
// table's mode and owner, after it has read back through the check's field
// reader to the end marker. The table is read record by record and copied
// through, never held whole.
AdditionOutcome addToTable(const std::string& tablePath, const RecordValues& values,
                           const std::string& line, const AdditionSeams& seams = {});

}  // namespace kelmora::recorder
