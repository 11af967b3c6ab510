// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record --identify run as a user runs it, with the bundled table and
// catalogue: floppies of genuine builds are named, a changed file is not, and
// the exit status tells the worst drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/program_run.h"

namespace {

namespace fs = std::filesystem;
using kelmora::testing::Release;

class IdentifyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kelmora-identify-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"KELMORA.DAT", "BUILDS.DAT"}) {
      fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / name, dir / name);
    }
  }
  void TearDown() override { fs::remove_all(dir); }

  kelmora::testing::ProgramRun identify(const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& settings = {}) {
    std::vector<std::string> all = {"--identify"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return kelmora::testing::runProgram(std::string(KELMORA_BINARY_DIR) + "/kelmora-record", all,
                                        settings, "", dir);
  }

  // Images of the releases, named by their place in the list.
  std::vector<std::string> images(const std::vector<Release>& releases, const std::string& stem) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < releases.size(); ++i) {
      paths.push_back((dir / (stem + std::to_string(i) + ".img")).string());
      EXPECT_EQ(kelmora::testing::makeReleaseImage(paths.back(), releases[i]), "");
    }
    return paths;
  }

  fs::path dir;
};

std::vector<std::vector<std::string>> tsvRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Every value the same, or not compared (a placeholder in the record).
bool fullMatch(const std::vector<std::string>& row) {
  if (row.size() != 14) return false;
  for (std::size_t i = 5; i < row.size(); ++i) {
    if (row[i] != "same" && row[i] != "skipped") return false;
  }
  return true;
}

std::string firstLines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end == 0 ? 0 : end + 1);
  }
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

TEST_F(IdentifyRun, EveryGenuineBuildIsNamedWithItsSource) {
  struct Group {
    const char* source;
    const std::vector<Release>* releases;
  };
  for (const Group& group : {Group{"KELMORA.DAT", &kelmora::testing::tableReleases()},
                             Group{"BUILDS.DAT", &kelmora::testing::catalogueBuilds()}}) {
    SCOPED_TRACE(group.source);
    const std::vector<std::string> paths = images(*group.releases, group.source);
    const kelmora::testing::ProgramRun run = identify([&] {
      std::vector<std::string> arguments = {"--format=tsv"};
      arguments.insert(arguments.end(), paths.begin(), paths.end());
      return arguments;
    }());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto rows = tsvRows(run.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "drive");
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const Release& release = (*group.releases)[i];
      SCOPED_TRACE(release.osName);
      bool named = false;
      for (const auto& row : rows) {
        if (row.size() == 14 && row[0] == paths[i] && row[2] == group.source &&
            row[3] == release.osName) {
          named = true;
          EXPECT_EQ(row[1], "match");
          EXPECT_TRUE(fullMatch(row));
        }
      }
      EXPECT_TRUE(named);
    }
  }
}

TEST_F(IdentifyRun, DrDosDriveIsNamedAndTheCheckVersionRecordIsNotClaimed) {
  const Release& drDos6 = kelmora::testing::catalogueBuilds()[4];
  ASSERT_EQ(std::string(drDos6.osName), "DR-DOS 6.0 (Aug 1991)");
  const std::string image = images({drDos6}, "dr")[0];
  const kelmora::testing::ProgramRun run = identify({image});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, image +
                         ": DR-DOS 6.0 (Aug 1991), version 3.31, in the catalogue BUILDS.DAT: "
                         "every value matches\n");
}

TEST_F(IdentifyRun, OneChangedFileMatchesNoBuildAndNamesTheNearest) {
  const Release& drDos6 = kelmora::testing::catalogueBuilds()[4];
  const std::string image = (dir / "changed.img").string();
  ASSERT_EQ(kelmora::testing::makeReleaseImage(image, drDos6, {0, 0, 1}), "");
  const kelmora::testing::ProgramRun run = identify({image});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(firstLines(run.out, 6),
            image +
                ": the files match no known genuine build: a possible sign of tampering, or a "
                "build not yet in the tables\n"
                "  nearest:\n"
                "  DR-DOS 6.0 (Aug 1991), version 3.31, in the catalogue BUILDS.DAT: 8 of 9 "
                "values match\n"
                "    COMMAND.COM: as listed\n"
                "    IBMBIO.COM: as listed\n"
                "    IBMDOS.COM: size 39240, listed 39239\n");

  const kelmora::testing::ProgramRun tsv = identify({"--format", "tsv", image});
  EXPECT_EQ(tsv.status, 1);
  const auto rows = tsvRows(tsv.out);
  ASSERT_EQ(rows.size(), 4u) << "the header and the three nearest";
  EXPECT_EQ(rows[1], (std::vector<std::string>{image, "near", "BUILDS.DAT", "DR-DOS 6.0 (Aug 1991)",
                                               "3.31", "same", "same", "same", "same", "same",
                                               "same", "differs", "same", "same"}));
}

TEST_F(IdentifyRun, EveryDriveIsDoneAndTheWorstStatusWins) {
  const std::string good = images({kelmora::testing::tableReleases()[7]}, "pc")[0];
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a drive letter from the settings", {"b:"}, {{"KELMORA_DRIVE_B", good}}, 0, ""},
      {"a path that does not exist",
       {"gone", good},
       {},
       2,
       "kelmora-record: gone does not exist\n"},
      {"a path with control bytes, shown cleaned in one line",
       {"a\x1b[31m\nb", good},
       {},
       2,
       "kelmora-record: a?[31m?b does not exist\n"},
      {"a letter that is not set up",
       {"E:", good},
       {},
       2,
       "kelmora-record: drive E: is not set up: KELMORA_DRIVE_E names no directory or disk "
       "image\n"},
      {"the current drive matching nothing", {}, {}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kelmora::testing::ProgramRun run = identify(c.arguments, c.settings);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status != 1) {
      EXPECT_NE(run.out.find(": PC-DOS, version 3.3, in KELMORA.DAT: every value matches; the "
                             "check uses this record for version 3.3 on this drive\n"),
                std::string::npos)
          << run.out;
    }
  }
}

TEST_F(IdentifyRun, NoTableAndNoCatalogueIsAnError) {
  fs::remove(dir / "KELMORA.DAT");
  fs::remove(dir / "BUILDS.DAT");
  const kelmora::testing::ProgramRun run = identify({});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelmora-record: neither KELMORA.DAT nor the catalogue BUILDS.DAT can be read\n");
}

}  // namespace
