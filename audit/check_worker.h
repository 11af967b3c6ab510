// SPDX-License-Identifier: GPL-3.0-or-later
// The check's worker: for one drive setting, kelmora's own check and the
// identification of the build, run in a child process apart from the audit
// (the runtime is one global state, set up anew for each check), brought
// back over a pipe or a kept child's socket.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audit/audit_settings.h"
#include "audit/volume_report.h"
#include "audit/worker_process.h"

namespace kelmora::audit {

// What the worker brings back for one drive.
struct CheckRun {
  CheckOutcome outcome = CheckOutcome::Error;
  std::vector<std::uint16_t> screen;  // 80 x 25 cells as VolumeReport keeps them; empty: none
  Build build;
  // The three files as the check's search finds them; no digest here.
  std::array<SystemFile, 3> files;
  std::vector<std::string> notes;  // what a person should know: a crash, a hang, a name fold
};

// Checks the drive `setting` names (PATH, PATH@N, PATH#ENTRY) as `kelmora
// PATH` does with no drive set up: the path as drive A:, the version taken
// from the drive, the table KELMORA_DAT names (else ./KELMORA.DAT, else the
// installed one), the end of input at every pause, nothing on the terminal.
// A worker that crashes or outlasts settings.checkSeconds is an Error outcome.
CheckRun runCheck(const std::string& setting, const AuditSettings& settings);

// Checks drive after drive as runCheck does, in one kept child: each check
// has a runtime heap of its own and the runtime's state set up as at a
// program's start, so that it gives what a child of its own gives. A check
// that crashes or hangs ends that child and is an Error outcome, as with
// runCheck; the next starts a new child.
class CheckService {
 public:
  explicit CheckService(const AuditSettings& settings);
  CheckRun check(const std::string& setting);

 private:
  const AuditSettings& settings_;
  WorkerSession session_;
};

}  // namespace kelmora::audit
