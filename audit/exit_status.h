// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-audit's exit status: one bit for each kind of trouble, OR-ed over
// everything checked.
#pragma once

#include "audit/audit_path.h"
#include "audit/volume_report.h"

namespace kelmora::audit {

inline constexpr int kNotClean = 1;  // an outcome, a build or a baseline item not as it should be
inline constexpr int kBootFinding = 2;  // a finding in the boot records
inline constexpr int kNoDisk = 4;       // a path named that holds no readable disk
inline constexpr int kMatch = 8;        // a signature or hash-list match

// The bits one volume sets. A volume without system files (a data disk)
// sets none for that.
int volumeStatus(const VolumeReport& volume);

// The bits of every volume of the path, and kNoDisk for a named path (or a
// damaged container) that holds no readable disk.
int pathStatus(const PathResult& result);

}  // namespace kelmora::audit
