// SPDX-License-Identifier: GPL-3.0-or-later
// The audit of one path: each volume it holds, or why it holds none.
#pragma once

#include <optional>
#include <vector>

#include "audit/volume_report.h"

namespace kelmora::audit {

struct PathResult {
  std::vector<VolumeReport> volumes;
  std::optional<NoDisk> noDisk;
};

}  // namespace kelmora::audit
