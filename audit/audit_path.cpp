// SPDX-License-Identifier: GPL-3.0-or-later
// Auditing a path: every volume the content layer finds in it, each one's
// facts, digests, boot-record findings, baseline items and signature matches
// read here, and its check run by the worker under the drive setting that
// names that same volume.
#include "audit/audit_path.h"

#include <utility>

#include "audit/check_worker.h"
#include "audit/signature_scan.h"
#include "content/baseline.h"
#include "content/boot_records.h"
#include "content/digest.h"
#include "content/volume.h"
#include "platform/host/settings.h"

namespace kelmora::audit {

namespace {

// Copies the descriptive fields only; hasBootRecords is set by reportOf from hasSectors(), because
// a host folder has facts but no sectors.
void takeFacts(const content::VolumeFacts& facts, VolumeReport& report) {
  report.container = facts.container;
  report.partition = facts.partition;
  report.fatType = facts.fatType;
  report.oemName = facts.oemName;
  report.label = facts.label;
  report.serial = facts.serial;
}

// The SHA-256 of each system file found, or why its content cannot be read.
void digestFiles(content::Volume& volume, std::array<SystemFile, 3>& files) {
  for (SystemFile& file : files) {
    // A system file the check did not find has no name to open, so both its digest and its reason
    // stay empty.
    if (!file.found) continue;
    const std::unique_ptr<content::Stream> stream = volume.openFile({}, file.name);
    if (!stream) {
      file.unreadable = "the file cannot be opened";
      continue;
    }
    // A found file leaves the loop with either a digest or a reason in unreadable, so a read that
    // fails partway is never shown as a digest.
    const std::optional<std::string> digest =
        content::streamDigestHex(content::DigestKind::Sha256, *stream);
    if (digest) {
      file.sha256 = *digest;
    } else {
      file.unreadable = "its clusters cannot be read";
    }
  }
}

// The content layer and the report each have their own enum, and this is the one place where they
// meet. A state added to the content layer needs its case here.
BaselineState stateOf(content::BaselineState state) {
  switch (state) {
    case content::BaselineState::Same:
      return BaselineState::Same;
    case content::BaselineState::Changed:
      return BaselineState::Changed;
    case content::BaselineState::Missing:
      return BaselineState::Missing;
    case content::BaselineState::New:
      return BaselineState::New;
  }
  // Reached only by a value outside the four enumerators; calling it changed makes it show up as a
  // difference instead of passing as the same.
  return BaselineState::Changed;
}

// Each item of the baseline against the volume now; the system files found
// now that the baseline lacks come last, as new.
std::vector<BaselineItem> compareWithBaseline(const content::Baseline& baseline,
                                              content::Volume& volume,
                                              const std::array<SystemFile, 3>& files) {
  std::vector<std::string> names;
  for (const SystemFile& file : files) {
    if (file.found) names.push_back(file.name);
  }
  std::vector<BaselineItem> items;
  // The loop variable is a non-const reference so that the item and detail strings can be moved
  // out.
  for (content::BaselineComparison& compared : content::compareBaseline(baseline, volume, names)) {
    items.push_back(
        {std::move(compared.item), stateOf(compared.state), std::move(compared.detail)});
  }
  return items;
}

// The order of steps matters: the check fills report.files, and the digests, the baseline
// comparison and the signature scan all work from those names. Notes pile up in the same order:
// check, boot records, signatures.
VolumeReport reportOf(const std::string& path, content::Volume& volume,
                      const AuditSettings& settings, CheckService* checks) {
  VolumeReport report;
  report.path = path;
  takeFacts(volume.facts(), report);
  report.hasBootRecords = volume.hasSectors();
  // Both ways take the same drive setting, so the child opens the volume whose facts were just
  // read. Without a service, each volume costs one forked worker.
  CheckRun run = checks != nullptr ? checks->check(volume.driveSetting())
                                   : runCheck(volume.driveSetting(), settings);
  report.outcome = run.outcome;
  report.screen = std::move(run.screen);
  report.build = std::move(run.build);
  report.files = std::move(run.files);
  // This assignment replaces the whole list, so it has to come before the two inserts below that
  // append to it.
  report.notes = std::move(run.notes);
  // The worker's record carries names, sizes, stamps and attributes but no digest, so the content
  // is read here in the parent.
  digestFiles(volume, report.files);
  content::BootRecordAnalysis boot = content::analyseBootRecords(volume);
  for (content::BootFinding& finding : boot.findings) {
    report.findings.push_back({std::move(finding.kind), std::move(finding.object),
                               std::move(finding.text), finding.sector});
  }
  report.notes.insert(report.notes.end(), boot.notes.begin(), boot.notes.end());
  if (settings.baseline)
    report.baseline = compareWithBaseline(*settings.baseline, volume, report.files);
  // The pointer is null when neither rules nor hashes were given, so it is tested before any() is
  // called.
  if (settings.signatures && settings.signatures->any()) {
    VolumeScan scan = scanVolume(volume, *settings.signatures, report.files, settings.allFiles);
    report.matches = std::move(scan.matches);
    report.notes.insert(report.notes.end(), scan.notes.begin(), scan.notes.end());
  }
  return report;
}

}  // namespace

PathResult auditPath(const std::string& path, const AuditSettings& settings, bool named,
                     CheckService* checks) {
  PathResult result;
  content::VolumesOpening opening = content::openVolumes(path, settings.host.unpackLimit);
  if (opening.volumes.empty()) {
    // The last field is true for a path the user named and also for a damaged one met in a walk. A
    // plain text file met in a walk gives false || false, so it is recorded as merely passed by.
    result.noDisk =
        NoDisk{path, platform::shownReason(opening.error, path), named || opening.damaged};
    return result;
  }
  for (const std::unique_ptr<content::Volume>& volume : opening.volumes) {
    result.volumes.push_back(reportOf(path, *volume, settings, checks));
  }
  return result;
}

}  // namespace kelmora::audit
