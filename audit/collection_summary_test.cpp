// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the collection's summary: what is counted, once per volume, and
// the exact text and object.
#include "audit/collection_summary.h"

#include <gtest/gtest.h>

#include "testing/audit_reports.h"

namespace kelmora::audit {
namespace {

// Builds one fixed summary of four volumes and two files without a disk, then holds the text and
// the JSON made from it to exact strings. Both tests use the same builder, so the two forms must
// agree on the counts. The counts sit in sorted maps, which fixes the order of the expected lines
// whatever the order of adding. An empty summary is checked as well.
CollectionSummary shelfSummary() {
  CollectionSummary summary;
  summary.add(testing::genuineVolume("a.img"));
  summary.add(testing::genuineVolume("b.img"));
  VolumeReport tampered = testing::tamperedVolume("c.img");
  tampered.matches.push_back({"rules", "EICAR", "COMMAND.COM"});
  // One changed item beside one that stayed the same: the volume counts once among those with a
  // baseline change.
  tampered.baseline.push_back({"COMMAND.COM", BaselineState::Changed, "sha256"});
  tampered.baseline.push_back({"IO.SYS", BaselineState::Same, ""});
  summary.add(tampered);
  VolumeReport data = testing::dataVolume("d.img");
  // The data volume already brings a boot-copy finding, so this is its second; the kind still
  // counts 1, not 2.
  data.findings.push_back({"boot-copy", "sector 11", "another copy", 11});
  data.findings.push_back({"bad-clusters", "FAT", "3 clusters", std::nullopt});
  summary.add(data);
  summary.add(testing::unreadableFile("e.bin"));
  // Marked as named, unlike e.bin: no_disk becomes 2 but no_disk_named only 1.
  summary.add(testing::unreadableFile("f.zip", true));
  return summary;
}

TEST(CollectionSummary, TheTextEndsTheReport) {
  EXPECT_EQ(shelfSummary().text(),
            "Summary: 4 volumes, 2 files holding no disk\n"
            "Volumes by outcome:\n"
            "  all-clear        2\n"
            "  danger           1\n"
            "  no-system-files  1\n"
            "Volumes by build:\n"
            "  PC-DOS, version 3.3          2\n"
            "  nearest PC-DOS, version 3.3  1\n"
            "  none: no system files        1\n"
            "Volumes by finding:\n"
            "  bad-clusters  1\n"
            "  boot-copy     1\n"
            "Volumes with a signature or hash match: 1\n"
            "Volumes with a baseline change: 1\n");
  EXPECT_EQ(CollectionSummary().text(),
            "Summary: 0 volumes, 0 files holding no disk\n"
            "Volumes by outcome: none\n"
            "Volumes by build: none\n"
            "Volumes by finding: none\n"
            "Volumes with a signature or hash match: 0\n"
            "Volumes with a baseline change: 0\n");
}

TEST(CollectionSummary, TheObjectCountsTheSame) {
  // nlohmann::json sorts an object's keys, so the dump is stable and can be compared as a whole.
  EXPECT_EQ(
      shelfSummary().json().dump(),
      R"({"by_build":{"PC-DOS, version 3.3":2,"nearest PC-DOS, version 3.3":1,"none: no system files":1},)"
      R"("by_finding":{"bad-clusters":1,"boot-copy":1},)"
      R"("by_outcome":{"all-clear":2,"danger":1,"no-system-files":1},"no_disk":2,)"
      R"("no_disk_named":1,"type":"summary","volumes":4,"with_baseline_changes":1,)"
      R"("with_matches":1})");
}

}  // namespace
}  // namespace kelmora::audit
