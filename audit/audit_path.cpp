// SPDX-License-Identifier: GPL-3.0-or-later
// Auditing a path: the path opened as one drive, and its volume's report
// filled from the check's worker.
#include "audit/audit_path.h"

#include <filesystem>
#include <utility>

#include "audit/check_worker.h"
#include "platform/drives/drive.h"
#include "platform/host/settings.h"

namespace kelmora::audit {

namespace {

// The report of one volume, from the drive setting the check sees it under.
VolumeReport reportOf(const std::string& path, const std::string& setting,
                      const AuditSettings& settings) {
  VolumeReport report;
  report.path = path;
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    report.container = "directory";
    report.hasBootRecords = false;
  }
  CheckRun run = runCheck(setting, settings);
  report.outcome = run.outcome;
  report.screen = std::move(run.screen);
  report.build = std::move(run.build);
  report.files = std::move(run.files);
  report.notes = std::move(run.notes);
  return report;
}

}  // namespace

PathResult auditPath(const std::string& path, const AuditSettings& settings, bool named) {
  PathResult result;
  {
    // Opened here only to tell whether it holds a disk; the worker opens it
    // again for itself.
    const platform::DriveOpening opening = platform::openDrive(path, settings.host.unpackLimit);
    if (!opening.drive) {
      result.noDisk = NoDisk{path, platform::shownReason(opening.error, path), named};
      return result;
    }
  }
  result.volumes.push_back(reportOf(path, path, settings));
  return result;
}

}  // namespace kelmora::audit
