// SPDX-License-Identifier: GPL-3.0-or-later
// The bits of the exit status from what was found.
#include "audit/exit_status.h"

#include <algorithm>

namespace kelmora::audit {

namespace {

// Turns what was found into bits that can be OR-ed over volumes and paths. Outcome, build and
// baseline share one bit, while findings and matches have their own. A path without a disk adds a
// bit only when it is marked as named.
bool outcomeIsClean(CheckOutcome outcome) {
  return outcome == CheckOutcome::AllClear || outcome == CheckOutcome::NoSystemFiles;
}

}  // namespace

int volumeStatus(const VolumeReport& volume) {
  int status = 0;
  // A data disk has no build to match, so its build is not held against it; a baseline change
  // still is.
  const bool hasSystemFiles = volume.outcome != CheckOutcome::NoSystemFiles;
  const bool changed =
      std::any_of(volume.baseline.begin(), volume.baseline.end(),
                  [](const BaselineItem& item) { return item.state != BaselineState::Same; });
  if (!outcomeIsClean(volume.outcome) ||
      (hasSystemFiles && volume.build.kind != BuildKind::Match) || changed) {
    status |= kNotClean;
  }
  if (!volume.findings.empty()) status |= kBootFinding;
  if (!volume.matches.empty()) status |= kMatch;
  return status;
}

int pathStatus(const PathResult& result) {
  int status = 0;
  for (const VolumeReport& volume : result.volumes) status |= volumeStatus(volume);
  if (result.noDisk && result.noDisk->named) status |= kNoDisk;
  return status;
}

}  // namespace kelmora::audit
