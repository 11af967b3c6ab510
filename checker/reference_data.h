// SPDX-License-Identifier: GPL-3.0-or-later
// The reference data file KELMORA.DAT: opening it, selecting the record for
// the running DOS version, and falling back to the following record when the
// selected record's first system file is not on the disk.
#pragma once

#include <cstdint>

#include "checker/check_rules.h"
#include "checker/outcome.h"
#include "runtime/text_value.h"

namespace kelmora::checker {

// The checker's working values; they live for the whole run. What the check
// shows and how it ends goes to `progress`, which outlives the run.
struct CheckerState {
  explicit CheckerState(CheckProgress& kept) : progress(kept) {}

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
  CheckProgress& progress;
};

inline constexpr std::int16_t kReferenceFileNumber = 1;

void openReferenceFile();
// Ends the program when the table holds no record for the version.
void selectReferenceRecord(CheckerState& state);
void finishRecordSelection(CheckerState& state);

}  // namespace kelmora::checker
