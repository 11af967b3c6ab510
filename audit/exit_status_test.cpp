// SPDX-License-Identifier: GPL-3.0-or-later
// The exit status bits: each kind of trouble alone sets its bit, a data disk
// sets none, and the bits of several volumes and a path without a disk are
// OR-ed.
#include "audit/exit_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelmora::audit {
namespace {

// A clean volume: a genuine build, all clear.
VolumeReport cleanVolume() {
  VolumeReport volume;
  // With the outcome and the build both set, the status is 0. A build of another kind would set
  // kNotClean by itself and hide what a row changes.
  volume.outcome = CheckOutcome::AllClear;
  volume.build.kind = BuildKind::Match;
  return volume;
}

TEST(AuditExitStatus, EachTroubleSetsItsBit) {
  // One row of the table: the name shown when it fails, the change made to a clean volume, and the
  // exact status expected, so an extra bit fails too.
  struct Case {
    const char* name;
    std::function<void(VolumeReport&)> change;
    int status;
  };
  const std::vector<Case> cases = {
      {"clean", [](VolumeReport&) {}, 0},
      {"warning", [](VolumeReport& v) { v.outcome = CheckOutcome::Warning; }, kNotClean},
      {"danger", [](VolumeReport& v) { v.outcome = CheckOutcome::Danger; }, kNotClean},
      {"not checked", [](VolumeReport& v) { v.outcome = CheckOutcome::NotChecked; }, kNotClean},
      {"error", [](VolumeReport& v) { v.outcome = CheckOutcome::Error; }, kNotClean},
      {"no genuine build", [](VolumeReport& v) { v.build.kind = BuildKind::Nearest; }, kNotClean},
      {"a data disk",
       [](VolumeReport& v) {
         // Both fields change on purpose: if the build stayed a Match, the row would not show that
         // the build of a data disk is left out.
         v.outcome = CheckOutcome::NoSystemFiles;
         v.build.kind = BuildKind::Unknown;
       },
       0},
      {"baseline items the same",
       [](VolumeReport& v) {
         v.baseline.push_back({"COMMAND.COM", BaselineState::Same, ""});
       },
       0},
      {"a baseline change",
       [](VolumeReport& v) {
         v.baseline.push_back({"COMMAND.COM", BaselineState::Changed, ""});
       },
       kNotClean},
      {"a baseline item new",
       [](VolumeReport& v) {
         // New counts like Changed, since any state other than Same sets the bit.
         v.baseline.push_back({"boot sector", BaselineState::New, ""});
       },
       kNotClean},
      {"a boot-record finding",
       [](VolumeReport& v) {
         v.findings.push_back({"boot-copy", "sector 20", "", 20});
       },
       kBootFinding},
      {"a match",
       [](VolumeReport& v) {
         v.matches.push_back({"rules", "EICAR", "COMMAND.COM"});
       },
       kMatch},
      {"everything at once",
       [](VolumeReport& v) {
         // Three bits at once, 1 | 2 | 8 = 11. kNoDisk cannot appear, as it belongs to a path and
         // not to a volume.
         v.outcome = CheckOutcome::Danger;
         v.findings.push_back({"bad-clusters", "FAT", "", std::nullopt});
         v.matches.push_back({"hashes", "x", "boot sector"});
       },
       kNotClean | kBootFinding | kMatch},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh volume for each row, so no change carries over to the next.
    VolumeReport volume = cleanVolume();
    row.change(volume);
    EXPECT_EQ(volumeStatus(volume), row.status);
  }
}

TEST(AuditExitStatus, APathOrsItsVolumesAndSaysANamedPathWithoutADisk) {
  PathResult two;
  two.volumes = {cleanVolume(), cleanVolume()};
  // Only the second volume has a finding, so the path's status shows that the loop goes past the
  // clean first one.
  two.volumes[1].findings.push_back({"boot-signature", "boot sector", "", 0});
  EXPECT_EQ(pathStatus(two), kBootFinding);

  // This result and the next differ only in the named flag, which alone decides between 0 and
  // kNoDisk.
  PathResult walked;
  walked.noDisk = NoDisk{"notes.txt", "holds no FAT volume", false};
  EXPECT_EQ(pathStatus(walked), 0);
  PathResult named;
  named.noDisk = NoDisk{"notes.txt", "holds no FAT volume", true};
  EXPECT_EQ(pathStatus(named), kNoDisk);
}

}  // namespace
}  // namespace kelmora::audit
