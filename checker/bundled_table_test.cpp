// The bundled KELMORA.DAT against the published releases, through the program:
// a floppy of every release gets the all-clear with no warning, with the
// release's version given or taken from the drive, and one byte more in any
// of its three files gets the danger verdict.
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
    fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT", dir / "KELMORA.DAT");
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

  kelmora::testing::TempTree tree;
  fs::path dir{tree.root()};
};

bool hasRow(const CellsDump& dump, const std::string& row) {
  return std::find(dump.rows.begin(), dump.rows.end(), row) != dump.rows.end();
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

}  // namespace
