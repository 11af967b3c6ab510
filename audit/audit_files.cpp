// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the baseline and the signatures through the content layer's own
// readers, which name the file and line of every fault.
#include "audit/audit_files.h"

#include <memory>
#include <optional>
#include <utility>

namespace kelmora::audit {

namespace {

std::optional<std::string> given(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

FilesLoading loadAuditFiles(AuditSettings& settings) {
  FilesLoading loading;
  if (!settings.baselineFile.empty()) {
    content::BaselineReading reading = content::readBaselineFile(settings.baselineFile);
    if (!reading.baseline) {
      loading.error = reading.error;
      return loading;
    }
    settings.baseline = std::make_shared<const content::Baseline>(std::move(*reading.baseline));
  }
  if (settings.rulesFile.empty() && settings.hashesFile.empty()) return loading;
  content::SignaturesLoading signatures =
      content::Signatures::load(given(settings.rulesFile), given(settings.hashesFile));
  if (!signatures.signatures) {
    loading.error = signatures.error;
    return loading;
  }
  if (signatures.libraryMissing) loading.missingLibrary = signatures.error;
  settings.signatures =
      std::make_shared<const content::Signatures>(std::move(*signatures.signatures));
  return loading;
}

}  // namespace kelmora::audit
