// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record --baseline: the baseline of the volume a drive or path
// holds, as the check's drive takes it, for a later audit.
#pragma once

#include <string>

#include "platform/host/settings.h"

namespace kelmora::recorder {

struct BaselineOutcome {
  int status = 0;      // 0 taken whole; 1 an item is missing or cannot be read; 2 an error
  std::string out;     // the baseline, for standard output
  std::string notice;  // a line for standard error, or empty
};

// `target` is "A:" to "F:" (its setting, as the check takes it), a host
// path, or empty for the current drive. The system files are `sysA` and
// `sysB` when given, else the first pair of the known ones in the root.
BaselineOutcome takeBaselineOf(const std::string& target, const std::string& sysA,
                               const std::string& sysB, const platform::Settings& settings);

}  // namespace kelmora::recorder
