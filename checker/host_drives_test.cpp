// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora on drives the host must read right, run as a user runs it from a
// folder that holds a genuine PC-DOS 3.30 tree: a disk whose DOS partition is
// hidden, and a directory with two host names for one DOS name.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/expected_screens.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"
#include "testing/text_helpers.h"

namespace {

namespace fs = std::filesystem;
using kelmora::testing::ProgramRun;
using kelmora::testing::Release;
using kelmora::testing::TempTree;

const Release& pcDos330() { return kelmora::testing::tableReleases()[7]; }
const Release& msDos622() { return kelmora::testing::tableReleases()[19]; }

class HostDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kelmora::testing::makeReleaseDirectory(tree.path("dos"), pcDos330()), "");
    fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT", tree.path("dos/KELMORA.DAT"));
  }

  // The program in the folder with the genuine tree, in text mode.
  ProgramRun run(const std::vector<std::string>& arguments,
                 std::map<std::string, std::string> settings) const {
    settings.emplace("KELMORA_SCREEN", "text");
    return kelmora::testing::runProgram(std::string(KELMORA_BINARY_DIR) + "/kelmora", arguments,
                                        settings, "", tree.path("dos"));
  }

  static bool hasLine(const std::string& out, const std::string& line) {
    const std::vector<std::string> lines = kelmora::testing::splitLines(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TempTree tree;
};

TEST_F(HostDrives, ADiskWhoseOnlyDosPartitionIsHiddenIsCheckedThere) {
  const std::string disk = tree.path("hidden.img");
  ASSERT_EQ(kelmora::testing::makePartitionedImage(
                disk, 16, "start=2048, size=8192, type=83\nstart=10240, size=8192, type=16\n"),
            "");
  ASSERT_EQ(kelmora::testing::formatPartition(disk, 10240, {12, 4096, "", {}},
                                              kelmora::testing::releaseFiles(msDos622())),
            "");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{disk}, std::vector<std::string>{"A:"}}) {
    SCOPED_TRACE(arguments[0]);
    const ProgramRun result = run(arguments, {{"KELMORA_DRIVE_A", disk},
                                              {"KELMORA_DOS_VERSION", "6.22"},
                                              {"KELMORA_STATUS", "verdict"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(hasLine(result.out, "Found: IO.SYS, 40774 bytes, 05/31/94 06:22:00")) << result.out;
    EXPECT_TRUE(hasLine(result.out, kelmora::testing::allClearLine("MS-DOS", "6.22")))
        << result.out;
  }
}

// DOS sees the first name in byte order; the line on standard error names
// both, and the verdict statuses count it as a warning.
TEST_F(HostDrives, TwoHostNamesForOneDosNameAreToldAndCountAsAWarning) {
  struct Case {
    const char* name;
    std::string folder;        // the drive: a folder holding PC-DOS 3.30
    std::string lower;         // the second name's file
    std::uint32_t upperExtra;  // bytes more in COMMAND.COM
    std::string verdictLine;
  };
  const std::string allClear = kelmora::testing::allClearLine("PC-DOS", "3.3");
  const std::string danger = kelmora::testing::kDangerLine;
  const std::vector<Case> cases = {
      {"the genuine file first, a changed one beside it", "first", "command.com", 0, allClear},
      {"a changed file first, the genuine one beside it", "second", "command.com", 4, danger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = tree.path(c.folder);
    ASSERT_EQ(kelmora::testing::makeReleaseDirectory(folder, pcDos330(), {c.upperExtra, 0, 0}), "");
    // The other name holds the genuine size when COMMAND.COM does not, and
    // one byte more when it does.
    tree.file(c.folder + "/" + c.lower, std::string(25307 + (c.upperExtra == 0 ? 1 : 0), 'k'));
    const std::string line = "kelmora: COMMAND.COM and " + c.lower + " in " + folder.string() +
                             " are one name to DOS, A:\\COMMAND.COM, which sees only "
                             "COMMAND.COM\n";
    for (const auto& [status, expected] : {std::pair{"dos", 0}, std::pair{"verdict", 1}}) {
      SCOPED_TRACE(status);
      const ProgramRun result =
          run({folder.string()}, {{"KELMORA_DOS_VERSION", "3.30"}, {"KELMORA_STATUS", status}});
      EXPECT_EQ(result.status, expected);
      EXPECT_EQ(result.err, line);
      EXPECT_TRUE(hasLine(result.out, "Found: COMMAND.COM, " +
                                          std::to_string(25307 + c.upperExtra) +
                                          " bytes, 03/17/87 12:00:00"))
          << result.out;
      EXPECT_TRUE(hasLine(result.out, c.verdictLine)) << result.out;
    }
  }
}

TEST_F(HostDrives, TwoNamesInTheCurrentFolderAreToldAndOthersTheCheckNeverSeesAreNot) {
  tree.file("dos/Command.com", "not the shell");
  tree.file("dos/README.TXT", "one");
  tree.file("dos/readme.txt", "two");
  const ProgramRun folded =
      run({}, {{"KELMORA_DOS_VERSION", "3.30"}, {"KELMORA_STATUS", "verdict"}});
  EXPECT_EQ(folded.status, 1);
  EXPECT_EQ(folded.err,
            "kelmora: COMMAND.COM and Command.com in the current directory are one name to DOS, "
            "C:\\COMMAND.COM, which sees only COMMAND.COM\n");
  EXPECT_TRUE(hasLine(folded.out, kelmora::testing::allClearLine("PC-DOS", "3.3"))) << folded.out;

  fs::remove(tree.path("dos/Command.com"));
  const ProgramRun clean =
      run({}, {{"KELMORA_DOS_VERSION", "3.30"}, {"KELMORA_STATUS", "verdict"}});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "");
}

}  // namespace
