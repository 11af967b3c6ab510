// SPDX-License-Identifier: GPL-3.0-or-later
// One path of a kelmora-audit run: every volume it holds, each checked and
// described, or why it holds none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audit/audit_settings.h"
#include "audit/volume_report.h"

namespace kelmora::audit {

struct PathResult {
  std::vector<VolumeReport> volumes;
  std::optional<NoDisk> noDisk;  // set when the path holds no readable disk
};

class CheckService;

// Checks each volume `path` holds; `named` says the path was named on the
// command line rather than found in a walk, which a path without a disk
// tells the exit status. Each volume's check runs in the service's kept
// child, or without one in a worker process forked for it.
PathResult auditPath(const std::string& path, const AuditSettings& settings, bool named,
                     CheckService* checks = nullptr);

}  // namespace kelmora::audit
