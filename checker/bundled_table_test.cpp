// SPDX-License-Identifier: GPL-3.0-or-later
// The bundled KELMORA.DAT and BUILDS.DAT against the published releases and
// builds, through the program: a floppy of every release gets the all-clear
// with no warning, with the release's version given or taken from the drive,
// a floppy of every catalogue build with the version taken from the drive,
// and one byte more in any of the three files gets the danger verdict with
// that release's or build's own values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/expected_screens.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using kelmora::testing::CellsDump;
using kelmora::testing::Release;

class BundledTableRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KELMORA.DAT", "BUILDS.DAT"}) {
      fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / name, dir / name);
    }
  }

  // The last screen of a check of drive A: with the settings given.
  std::vector<CellsDump> check(const std::string& drive,
                               std::map<std::string, std::string> settings, int& status,
                               std::string& err) {
    settings["KELMORA_SCREEN"] = "cells";
    settings["KELMORA_DRIVE_A"] = drive;
    const kelmora::testing::ProgramRun run = kelmora::testing::runProgram(
        std::string(KELMORA_BINARY_DIR) + "/kelmora", {"A:"}, settings, "\n\n\n", dir);
    status = run.status;
    err = run.err;
    return kelmora::testing::parseCellsDumps(run.out);
  }

  // The screens of a check of a floppy holding the release, each file extra[i]
  // bytes longer, with the version taken from the drive and the statuses
  // that tell the outcome.
  std::vector<CellsDump> checkFloppy(const Release& release,
                                     const std::array<std::uint32_t, 3>& extra, int& status,
                                     std::string& err) {
    const std::string image = (dir / "release.img").string();
    EXPECT_EQ(kelmora::testing::makeReleaseImage(image, release, extra), "");
    return check(image, {{"KELMORA_STATUS", "verdict"}}, status, err);
  }

  kelmora::testing::TempTree tree;
  fs::path dir{tree.root()};
};

bool hasRow(const CellsDump& dump, const std::string& row) {
  return std::find(dump.rows.begin(), dump.rows.end(), row) != dump.rows.end();
}

// Every row of `rows` but the blank ones is on one of the screens.
void expectRowsShown(const std::vector<CellsDump>& dumps, const std::vector<std::string>& rows) {
  for (const std::string& row : rows) {
    if (row.empty()) continue;
    EXPECT_TRUE(std::any_of(dumps.begin(), dumps.end(), [&row](const CellsDump& dump) {
      return hasRow(dump, row);
    })) << row;
  }
}

bool anyWarning(const std::vector<CellsDump>& dumps) {
  for (const CellsDump& dump : dumps) {
    for (const std::string& row : dump.rows) {
      if (row.find("WARNING") != std::string::npos) return true;
    }
  }
  return false;
}

std::string releaseName(const Release& release) {
  return std::string(release.osName) + " " + kelmora::testing::versionSetting(release);
}

// The three "Found:" lines of a drive that holds the release as listed.
std::vector<std::string> foundRows(const Release& release) {
  std::vector<std::string> rows;
  for (const kelmora::testing::ReleaseFile& file : release.files) {
    rows.push_back(kelmora::testing::foundLine(file.name, file.size, file.date, file.time));
  }
  return rows;
}

// The system as the check's messages name it: "DR-DOS 6.0 (Aug 1991) 3.31".
std::string systemName(const Release& release) {
  return std::string(release.osName) + " " + kelmora::testing::shownVersion(release);
}

TEST_F(BundledTableRun, EveryReleaseGetsTheAllClearWithItsVersionNamedOrTakenFromTheDrive) {
  for (const Release& release : kelmora::testing::tableReleases()) {
    const std::string image = (dir / "release.img").string();
    ASSERT_EQ(kelmora::testing::makeReleaseImage(image, release), "");
    // The version as that release answers it, the default, and auto said out loud.
    const std::vector<std::pair<const char*, std::map<std::string, std::string>>> settings = {
        {"named", {{"KELMORA_DOS_VERSION", kelmora::testing::versionSetting(release)}}},
        {"unset", {}},
        {"auto", {{"KELMORA_DOS_VERSION", "auto"}}},
    };
    for (const auto& [how, setting] : settings) {
      SCOPED_TRACE(releaseName(release) + ", version " + how);
      int status = -1;
      std::string err;
      const std::vector<CellsDump> dumps = check(image, setting, status, err);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(err, "");
      ASSERT_EQ(dumps.size(), 1u) << "no pause";
      EXPECT_TRUE(hasRow(dumps[0], kelmora::testing::allClearLine(
                                       release.osName, kelmora::testing::shownVersion(release))));
      EXPECT_TRUE(hasRow(dumps[0], "DOS files are " +
                                       std::to_string(kelmora::testing::totalSize(release)) +
                                       " bytes long."));
      EXPECT_FALSE(anyWarning(dumps));
      EXPECT_TRUE(dumps[0].bells.empty());
    }
  }
}

TEST_F(BundledTableRun, OneByteMoreInAnyFileGetsTheDangerVerdict) {
  for (const Release& release : kelmora::testing::tableReleases()) {
    for (std::size_t file = 0; file < 3; ++file) {
      SCOPED_TRACE(releaseName(release) + ", " + release.files[file].name);
      std::array<std::uint32_t, 3> extra{};
      extra[file] = 1;
      ASSERT_EQ(kelmora::testing::makeReleaseDirectory(dir / "drive", release, extra), "");
      int status = -1;
      std::string err;
      const std::vector<CellsDump> dumps =
          check((dir / "drive").string(),
                {{"KELMORA_DOS_VERSION", kelmora::testing::versionSetting(release)}}, status, err);
      EXPECT_EQ(status, 0);
      ASSERT_FALSE(dumps.empty());
      EXPECT_TRUE(hasRow(dumps.back(), kelmora::testing::kDangerLine));
    }
  }
}

TEST_F(BundledTableRun, EveryCatalogueBuildGetsTheAllClearWithTheVersionTakenFromTheDrive) {
  for (const Release& build : kelmora::testing::catalogueBuilds()) {
    SCOPED_TRACE(systemName(build));
    int status = -1;
    std::string err;
    const std::vector<CellsDump> dumps = checkFloppy(build, {}, status, err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(dumps.size(), 1u) << "no pause";
    EXPECT_EQ(kelmora::testing::rowsFrom(dumps[0], 9),
              kelmora::testing::joinedRows(
                  {foundRows(build), kelmora::testing::allClearRows(
                                         build.osName, kelmora::testing::shownVersion(build),
                                         kelmora::testing::totalSize(build))}));
    EXPECT_TRUE(dumps[0].bells.empty());
  }
}

TEST_F(BundledTableRun, OneByteMoreInACatalogueBuildGetsTheDangerVerdictWithItsOwnValues) {
  for (const Release& build : kelmora::testing::catalogueBuilds()) {
    for (std::size_t file = 0; file < 3; ++file) {
      const kelmora::testing::ReleaseFile& changed = build.files[file];
      SCOPED_TRACE(systemName(build) + ", " + changed.name);
      std::array<std::uint32_t, 3> extra{};
      extra[file] = 1;
      int status = -1;
      std::string err;
      const std::vector<CellsDump> dumps = checkFloppy(build, extra, status, err);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err, "");
      ASSERT_FALSE(dumps.empty());
      expectRowsShown(dumps, kelmora::testing::sizeAdviceRows(changed.name, systemName(build),
                                                              changed.size + 1, changed.size));
      const long total = kelmora::testing::totalSize(build);
      expectRowsShown({dumps.back()}, kelmora::testing::dangerVerdictRows(
                                          kelmora::testing::shownVersion(build), total + 1, total));
    }
  }
}

// Sizes of no record or build: the emulated DOS answers 3.30, with a line
// that says so, and the check compares the drive with PC-DOS 3.30's record.
TEST_F(BundledTableRun, DriveMatchingNoSizeIsCheckedForVersion330WithALineSayingSo) {
  Release unknown = kelmora::testing::tableReleases()[7];
  ASSERT_EQ(systemName(unknown), "PC-DOS 3.3");
  for (kelmora::testing::ReleaseFile& file : unknown.files) file.size = 1000;
  int status = -1;
  std::string err;
  const std::vector<CellsDump> dumps = checkFloppy(unknown, {}, status, err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "kelmora: the DOS version could not be taken from the drive; 3.30 is assumed\n");
  ASSERT_FALSE(dumps.empty());
  expectRowsShown({dumps.back()}, kelmora::testing::dangerVerdictRows("3.3", 3000, 77566));
}

}  // namespace
