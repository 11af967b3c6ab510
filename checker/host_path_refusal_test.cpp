// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora given a host path it cannot use as a drive, run from a folder that
// holds a genuine DOS tree: every such path is refused in one line with
// status 2 and nothing checked, under both status settings, so a script
// never takes the current folder's all-clear for the path's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/expected_screens.h"
#include "testing/text_helpers.h"
#include "testing/unusable_host_paths.h"

namespace {

using kelmora::testing::ProgramRun;

using HostPathRefusal = kelmora::testing::UnusableHostPathsTest;

const char* const kStatusModes[] = {"dos", "verdict"};

// The folder's own tree gives the all-clear, so a refused path that reached
// the check would show.
TEST_F(HostPathRefusal, TheFolderAndTheFloppyAreCleanDrives) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{paths_->floppy()}}) {
    const ProgramRun result = paths_->run("kelmora", arguments, {{"KELMORA_STATUS", "verdict"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(kelmora::testing::allClearLine("PC-DOS", "3.3")), std::string::npos)
        << result.out;
  }
}

TEST_F(HostPathRefusal, EachUnusablePathIsRefusedInOneLineAndNothingIsChecked) {
  for (const char* status : kStatusModes) {
    for (const kelmora::testing::UnusablePath& path : paths_->unusable()) {
      SCOPED_TRACE(std::string(status) + ": " + path.name);
      const ProgramRun result =
          paths_->run("kelmora", {path.argument}, {{"KELMORA_STATUS", status}});
      kelmora::testing::expectRefusal(result, "kelmora", path);
    }
  }
}

TEST_F(HostPathRefusal, UsableHostPathsAreRefusedWhenTheyCannotBeTheOneDrive) {
  std::map<std::string, std::string> allNamed;
  for (const char letter : {'A', 'B', 'C', 'D', 'E', 'F'}) {
    allNamed[std::string("KELMORA_DRIVE_") + letter] = paths_->folder();
  }
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
    std::string err;
  };
  const std::string floppy = paths_->floppy();
  const std::string oneDrive =
      "\" is a host path, and a run checks one drive: give it alone; see 'kelmora --help'\n";
  const std::vector<Case> cases = {
      {"A: to F: all named by settings",
       {floppy},
       allNamed,
       "kelmora: " + floppy +
           " cannot be given a drive: KELMORA_DRIVE_A to KELMORA_DRIVE_F all name drives "
           "already\n"},
      {"a drive and a host path", {"A:", floppy}, {}, "kelmora: \"" + floppy + oneDrive},
      {"two host paths", {floppy, paths_->disk()}, {}, "kelmora: \"" + floppy + oneDrive},
      {"a switch and a path that names nothing",
       {"/?", "no/such.img"},
       {},
       "kelmora: \"no/such.img" + oneDrive},
      {"an unknown option beside a path",
       {floppy, "--json"},
       {},
       "kelmora: unknown option \"--json\"; see 'kelmora --help'\n"},
  };
  for (const char* status : kStatusModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(status) + ": " + c.name);
      std::map<std::string, std::string> settings = c.settings;
      settings["KELMORA_STATUS"] = status;
      const ProgramRun result = paths_->run("kelmora", c.arguments, settings);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, c.err);
    }
  }
}

// The README's recipe for a collection, run as it stands from the folder
// with the genuine tree, names every image that is not clean.
TEST_F(HostPathRefusal, TheReadmeSweepNamesEveryImageThatIsNotClean) {
  const std::string readme =
      kelmora::testing::readFile(std::filesystem::path(KELMORA_SOURCE_DIR) / "README.md");
  const std::size_t lead = readme.find("never checked as the current folder), from any folder:");
  ASSERT_NE(lead, std::string::npos);
  const std::size_t start = readme.find("```sh\n", lead) + 6;
  const std::size_t end = readme.find("```", start);
  std::string recipe = readme.substr(start, end - start);
  const std::size_t folder = recipe.find("~/dos-images");
  ASSERT_NE(folder, std::string::npos) << recipe;

  const kelmora::testing::TempTree images;
  std::filesystem::permissions(images.root(), std::filesystem::perms(0755));
  recipe.replace(folder, 12, images.root());
  std::filesystem::copy_file(paths_->floppy(), images.path("clean.img"));
  const kelmora::testing::Release& pcDos330 = kelmora::testing::tableReleases()[7];
  ASSERT_EQ(kelmora::testing::makeReleaseImage(images.path("tampered.img"), pcDos330, {1, 0, 0}),
            "");
  std::vector<std::string> unclean = {images.path("tampered.img")};
  int count = 0;
  for (const kelmora::testing::UnusablePath& path : paths_->unusable()) {
    if (!std::filesystem::is_regular_file(path.argument)) continue;
    const std::string copy = images.path("unusable" + std::to_string(count++) + ".img");
    // A file this user cannot read is made again from the floppy, with its mode.
    const bool readable = ::access(path.argument.c_str(), R_OK) == 0;
    std::filesystem::copy_file(readable ? path.argument : paths_->floppy(), copy);
    std::filesystem::permissions(copy, std::filesystem::status(path.argument).permissions());
    unclean.push_back(copy);
  }
  ASSERT_GE(unclean.size(), 6u);

  const ProgramRun result = paths_->runScript(recipe);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> named = kelmora::testing::splitLines(result.out);
  std::sort(named.begin(), named.end());
  std::sort(unclean.begin(), unclean.end());
  EXPECT_EQ(named, unclean);
}

}  // namespace
