// SPDX-License-Identifier: GPL-3.0-or-later
// Auditing one path: a floppy image and a host folder each give one volume
// filled from the check, and a file that holds no disk gives its reason,
// marked named or walked as it was given.
#include "audit/audit_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "audit/text_report.h"
#include "testing/container_fixture.h"
#include "testing/dos_releases.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::audit {
namespace {

// The expected title and the IBMDOS.COM name in the first test belong to this entry, so putting
// another release at the front of the list breaks them.
const testing::Release& firstRelease() { return testing::tableReleases().front(); }

// Sets the table path directly, so the results do not hang on the environment. Everything else
// keeps its default: no baseline, no signatures and a limit of 60 seconds.
AuditSettings withTable() {
  AuditSettings settings;
  settings.host.dataFile = KELMORA_SOURCE_DIR "/KELMORA.DAT";
  return settings;
}

// No CheckService is passed, here or in the tests below, so each check runs in a worker forked for
// it and its record makes the full trip through encode and decode.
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
  // Index 2 is system file B, whose name is looked up from the matched record.
  EXPECT_EQ(volume.files[2].name, "IBMDOS.COM");
  // 80 columns by 25 rows make 2000 cells. A worker that could not open the drive would send back
  // an empty screen instead.
  EXPECT_EQ(volume.screen.size(), 2000u);
}

TEST(AuditPath, TheVolumesFactsAndDigestsAreThoseTheToolsSee) {
  const testing::TempTree temp;
  const std::string image = temp.path("pcdos2.img");
  // The numbers are bytes added to COMMAND.COM, system file A and system file B. With A seven
  // bytes longer, its digest has to come from the image itself and not from any known release.
  ASSERT_EQ(testing::makeReleaseImage(image, firstRelease(), {0, 7, 0}), "");
  const PathResult result = auditPath(image, withTable(), true);
  ASSERT_EQ(result.volumes.size(), 1u);
  const VolumeReport& volume = result.volumes[0];
  EXPECT_EQ(volume.container, "raw");
  EXPECT_FALSE(volume.partition);
  EXPECT_EQ(volume.fatType, "FAT12");
  EXPECT_EQ(volume.oemName, "mkfs.fat");
  EXPECT_EQ(volume.serial, "1234-5678");
  for (const SystemFile& file : volume.files) {
    SCOPED_TRACE(file.name);
    const std::string copy = temp.path("copy");
    // The -n flag lets mcopy overwrite the host file without asking, which is needed because all
    // three rounds reuse the same copy path.
    ASSERT_EQ(testing::runTool({"mcopy", "-n", "-i", image, "::/" + file.name, copy}), "");
    std::string listed;
    ASSERT_EQ(testing::runTool({"sha256sum", copy}, &listed), "");
    // sha256sum prints 64 hex digits and then the file name, so only the digits are compared.
    EXPECT_EQ(file.sha256, listed.substr(0, 64));
    EXPECT_EQ(file.unreadable, "");
  }
}

TEST(AuditPath, EachFatPartitionIsAVolumeCheckedOnItsOwn) {
  const testing::TempTree temp;
  const std::string disk = temp.path("hdd.img");
  // Each partition is 32768 sectors of 512 bytes, which is 16384 KiB, the size given to the
  // formatter below. The first ends before sector 34816 and the second starts at 36864, so they do
  // not overlap.
  ASSERT_EQ(testing::makePartitionedImage(disk, 40,
                                          "start=2048, size=32768, type=6\n"
                                          "start=36864, size=32768, type=6\n"),
            "");
  testing::VolumeOptions options;
  options.fatBits = 16;
  options.sizeKiB = 16384;
  const testing::Release& release = testing::tableReleases()[7];
  ASSERT_EQ(testing::formatPartition(disk, 2048, options, testing::releaseFiles(release)), "");
  // Only the second partition gets a file B that is two bytes longer. The two verdicts must
  // therefore differ, which would fail if both checks opened the same partition.
  ASSERT_EQ(
      testing::formatPartition(disk, 36864, options, testing::releaseFiles(release, {0, 0, 2})),
      "");
  const PathResult result = auditPath(disk, withTable(), true);
  ASSERT_EQ(result.volumes.size(), 2u);
  EXPECT_EQ(result.volumes[0].partition, 1);
  EXPECT_EQ(result.volumes[0].fatType, "FAT16");
  EXPECT_EQ(result.volumes[0].outcome, CheckOutcome::AllClear);
  EXPECT_EQ(result.volumes[1].partition, 2);
  EXPECT_EQ(result.volumes[1].outcome, CheckOutcome::Danger);
  // The release's own 30159 bytes plus the two added.
  EXPECT_EQ(result.volumes[1].files[2].size, 30161u);
  // Both reports carry the path of the whole disk; the partition number is what tells them apart.
  EXPECT_EQ(result.volumes[1].path, disk);
}

// The text rows of kelmora's last screen on the path, and its verdict status.
std::pair<std::vector<std::string>, int> kelmoraOn(const std::string& path) {
  const testing::ProgramRun run =
      testing::runProgram(KELMORA_BINARY_DIR "/kelmora", {path},
                          {{"KELMORA_SCREEN", "cells"},
                           {"KELMORA_STATUS", "verdict"},
                           {"KELMORA_DAT", KELMORA_SOURCE_DIR "/KELMORA.DAT"}},
                          "", {});
  const std::vector<testing::CellsDump> dumps = testing::parseCellsDumps(run.out);
  // With no dump to parse, the error text stands in as the only row, so a failed comparison shows
  // why kelmora did not run.
  if (dumps.empty()) return {{run.err}, run.status};
  return {testing::rowsFrom(dumps.back(), 0), run.status};
}

// File A is three bytes longer, so the comparison runs on a danger screen. The three containers
// are made from the raw image, hence all four hold the same floppy.
TEST(AuditPath, TheSameFloppyInEachContainerGivesTheSameCheckAsKelmora) {
  const testing::TempTree temp;
  const std::string raw = temp.path("floppy.img");
  ASSERT_EQ(testing::makeReleaseImage(raw, testing::tableReleases()[7], {0, 3, 0}), "");
  ASSERT_EQ(testing::runShell(temp.root(), "zip -q floppy.zip floppy.img"), "");
  ASSERT_EQ(testing::runShell(temp.root(), "gzip -c floppy.img > floppy.img.gz"), "");
  ASSERT_EQ(testing::runTool(
                {"qemu-img", "convert", "-f", "raw", "-O", "vpc", raw, temp.path("floppy.vhd")}),
            "");
  // The raw image is audited once as the reference and again as the first form in the loop.
  const PathResult original = auditPath(raw, withTable(), true);
  ASSERT_EQ(original.volumes.size(), 1u);
  for (const char* form : {"floppy.img", "floppy.zip", "floppy.img.gz", "floppy.vhd"}) {
    SCOPED_TRACE(form);
    const std::string path = temp.path(form);
    const PathResult result = auditPath(path, withTable(), true);
    ASSERT_EQ(result.volumes.size(), 1u);
    const VolumeReport& volume = result.volumes[0];
    EXPECT_EQ(volume.outcome, CheckOutcome::Danger);
    const auto [rows, status] = kelmoraOn(path);
    EXPECT_EQ(status, 1);
    // Compares text only, as kelmora's dump gives it; the next line compares whole cells, colours
    // included, with those of the raw image.
    EXPECT_EQ(screenRows(volume.screen), rows);
    EXPECT_EQ(volume.screen, original.volumes[0].screen);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(volume.files[i].sha256, original.volumes[0].files[i].sha256);
      EXPECT_EQ(volume.files[i].size, original.volumes[0].files[i].size);
    }
  }
}

// File B is nine bytes longer, which shows that the check reaches its verdict from the files
// alone, without any sectors to read.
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
  // The same file is tried both ways. The walked case must stay false, so this also holds that a
  // plain text file does not count as damaged, which would turn the flag true in auditPath.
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
