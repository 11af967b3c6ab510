// SPDX-License-Identifier: GPL-3.0-or-later
// Taking the DOS version from the drive: the check's own drive argument and
// reading of KELMORA.DAT, the records it would use and the catalogue's
// builds, the best of them kept as the tables are followed.
#include "identify/drive_version.h"

#include <utility>

#include "checker/check_rules.h"
#include "runtime/error_trap.h"

namespace kelmora::identify {

namespace {

// The best candidate so far. Candidates come in file order, the table's
// before the catalogue's, so a later one must fit better, or as well and
// come first in kind, to take the place of the one held.
class BestCandidate {
 public:
  explicit BestCandidate(DriveFiles& files) : files_(files) {}

  void consider(CandidateKind kind, std::uint16_t answer, const KnownRecord& record) {
    const Comparison comparison = compare(record, files_);
    // A record that matches no size tells nothing about the drive.
    if (comparison.matchingSizes == 0) return;
    const bool better = !best_.answer || fitsBetter(comparison, best_.comparison) ||
                        (!fitsBetter(best_.comparison, comparison) && kind < best_.kind);
    if (!better) return;
    best_.answer = answer;
    best_.kind = kind;
    best_.record = record;
    best_.comparison = comparison;
  }

  DriveVersion take() {
    if (best_.answer && best_.kind == CandidateKind::CatalogueBuild) {
      best_.tablePrefix = recordLine(best_.record, *best_.answer);
    }
    return std::move(best_);
  }

 private:
  DriveFiles& files_;
  DriveVersion best_;
};

}  // namespace

DriveVersion versionFromDrive(const std::string& driveText, std::int16_t tableOpenMode) {
  DriveFiles files(driveText);
  BestCandidate best(files);
  ChoiceTracker tracker(files);
  KnownRecord record;  // a candidate, copied out of its view
  // One pass over the table: a record's version and, when the rule asks for
  // it, its system file A's name decide whether it is a candidate; only a
  // candidate is copied out of the view.
  const TableReading table = forEachRecordView(
      kTableName, tableOpenMode, [&](const checker::ReferenceRecordView& view, double version) {
        bool copied = false;
        tracker.add(
            version, [&view] { return view.value<checker::kSysANameField>(); },
            [&](const checker::RecordUse& use) {
              if (!copied) record = knownRecordOf(view);
              copied = true;
              best.consider(use.fallback ? CandidateKind::Fallback : CandidateKind::FirstRecord,
                            *checker::versionAnswer(use.version), record);
            });
      });
  if (!table.opened) return DriveVersion{};
  // A build is placed first, so any version DOS can report leads the check
  // to it, and it is used when its system file A is found.
  forEachRecordView(kCatalogueName, kReadOnlyOpenMode,
                    [&](const checker::ReferenceRecordView& view, double version) {
                      if (checker::isEndMarker(version)) return;
                      const std::optional<std::uint16_t> answer = checker::versionAnswer(version);
                      const std::string systemFileA(view.value<checker::kSysANameField>());
                      if (!answer || !files.lookUp(systemFileA).found) return;
                      best.consider(CandidateKind::CatalogueBuild, *answer, knownRecordOf(view));
                    });
  return best.take();
}

DriveVersion versionFromDrive() {
  return versionFromDrive(checker::driveTextOfCommandTail(), kCheckOpenMode);
}

bool applyVersionFromDrive(platform::LinuxHost& host) {
  runtime::initRuntime(0);
  DriveVersion version = versionFromDrive();
  host.setDosVersion(version.answer.value_or(host.settings().dosVersion));
  if (!version.tablePrefix.empty()) host.placeBeforeTable(std::move(version.tablePrefix));
  return version.answer.has_value();
}

}  // namespace kelmora::identify
