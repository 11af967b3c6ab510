// SPDX-License-Identifier: GPL-3.0-or-later
// The files the options name, loaded before anything is checked: the
// baseline, the hash list and the rules.
#pragma once

#include <string>

#include "audit/audit_settings.h"

namespace kelmora::audit {

struct FilesLoading {
  // A file that cannot be read or parsed: the one line naming it (and its
  // line); nothing is checked then.
  std::string error;
  // The rules need a library that is not installed: said in this line, and
  // the audit goes on with the hash list alone.
  std::string missingLibrary;
};

// Loads the files `settings` names into it.
FilesLoading loadAuditFiles(AuditSettings& settings);

}  // namespace kelmora::audit
