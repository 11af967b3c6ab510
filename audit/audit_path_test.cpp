// SPDX-License-Identifier: GPL-3.0-or-later
// Auditing one path: a floppy image and a host folder each give one volume
// filled from the check, and a file that holds no disk gives its reason,
// marked named or walked as it was given.
#include "audit/audit_path.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/dos_releases.h"
#include "testing/temp_tree.h"

namespace kelmora::audit {
namespace {

const testing::Release& firstRelease() { return testing::tableReleases().front(); }

AuditSettings withTable() {
  AuditSettings settings;
  settings.host.dataFile = KELMORA_SOURCE_DIR "/KELMORA.DAT";
  return settings;
}

TEST(AuditPath, AnImageIsOneVolumeFilledFromItsCheck) {
  const testing::TempTree temp;
  const std::string image = temp.path("pcdos2.img");
  ASSERT_EQ(testing::makeReleaseImage(image, firstRelease()), "");
  const PathResult result = auditPath(image, withTable(), true);
  EXPECT_FALSE(result.noDisk);
  ASSERT_EQ(result.volumes.size(), 1u);
  const VolumeReport& volume = result.volumes[0];
  EXPECT_EQ(volume.path, image);
  EXPECT_TRUE(volume.hasBootRecords);
  EXPECT_EQ(volume.outcome, CheckOutcome::AllClear);
  EXPECT_EQ(volume.build.kind, BuildKind::Match);
  EXPECT_EQ(volume.build.title, "PC-DOS, version 2");
  EXPECT_EQ(volume.files[2].name, "IBMDOS.COM");
  EXPECT_EQ(volume.screen.size(), 2000u);
}

TEST(AuditPath, AHostFolderHasNoBootRecords) {
  const testing::TempTree temp;
  const std::string folder = temp.path("dos");
  ASSERT_EQ(testing::makeReleaseDirectory(folder, firstRelease(), {0, 0, 9}), "");
  const PathResult result = auditPath(folder, withTable(), true);
  ASSERT_EQ(result.volumes.size(), 1u);
  EXPECT_EQ(result.volumes[0].container, "directory");
  EXPECT_FALSE(result.volumes[0].hasBootRecords);
  EXPECT_EQ(result.volumes[0].outcome, CheckOutcome::Danger);
}

TEST(AuditPath, AFileWithoutADiskSaysWhyAndHowItWasReached) {
  const testing::TempTree temp;
  const std::string notes = temp.file("notes.txt", "not a disk\n");
  for (const bool named : {true, false}) {
    const PathResult result = auditPath(notes, withTable(), named);
    EXPECT_TRUE(result.volumes.empty());
    ASSERT_TRUE(result.noDisk);
    EXPECT_EQ(result.noDisk->path, notes);
    EXPECT_EQ(result.noDisk->reason, notes + " is not a FAT disk image");
    EXPECT_EQ(result.noDisk->named, named);
  }
}

}  // namespace
}  // namespace kelmora::audit
