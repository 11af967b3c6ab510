// SPDX-License-Identifier: GPL-3.0-or-later
// What every path of a kelmora-audit run is checked with: the files the
// options name and the host settings the check's worker runs under.
#pragma once

#include <memory>
#include <string>

#include "content/baseline.h"
#include "content/signatures.h"
#include "platform/host/settings.h"

namespace kelmora::audit {

struct AuditSettings {
  std::string baselineFile;  // --baseline; empty: none
  std::string rulesFile;     // --rules; empty: none
  std::string hashesFile;    // --hashes; empty: none
  bool allFiles = false;     // --all-files: signatures over every file, not only the three
  // What those files hold, loaded once before anything is checked; null
  // when the file is not given.
  std::shared_ptr<const content::Baseline> baseline;
  std::shared_ptr<const content::Signatures> signatures;
  // The host's settings the check runs under: KELMORA_DAT and
  // KELMORA_UNPACK_LIMIT from the environment, the rest as kelmora's defaults.
  platform::Settings host;
  // A check's worker still running after this long is stopped and its
  // volume reported as an error.
  unsigned checkSeconds = 60;
};

}  // namespace kelmora::audit
