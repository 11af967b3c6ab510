// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora program on hostile input, run as a user runs it: a crafted
// image whose root names itself, a drive of 200,000 files, standard input
// that never ends a line, a drive path with control bytes, and directories
// that cannot be listed. Each run ends
// (the test timeout bounds it) and says what the README says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/expected_screens.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace {

using kelmora::testing::kEndMarker;
using kelmora::testing::ProgramRun;
using kelmora::testing::TempTree;
using kelmora::testing::usageRows;
using kelmora::testing::utc;

std::string record(const std::string& systemFileA, const std::string& systemFileB) {
  return "PC-DOS,3.30,25307,03/17/87,12:00:00,22100,03/18/87,12:00:00,30159,03/17/87,12:00:00,"
         "77566," +
         systemFileA + "," + systemFileB + "\r\n";
}

// The drive the tests set up is the sample drive: its all-clear.
const std::vector<std::string> kAllClear = kelmora::testing::sampleAllClearRows();

// The report's lines from the first "Found:" or "Unable" line on.
std::vector<std::string> reportLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Found:", 0) == 0 || line.rfind("Unable", 0) == 0;
  });
  return {first, lines.end()};
}

class BoundedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.directory("drive");
    addSystemFile("COMMAND.COM", 25307, 17);
    addSystemFile("IBMBIO.COM", 22100, 18);
    addSystemFile("IBMDOS.COM", 30159, 17);
  }
  void addSystemFile(const std::string& name, std::size_t size, int day) const {
    tree.file("drive/" + name, std::string(size, '\0'), 0644, utc(1987, 3, day, 12, 0, 0));
  }

  // The program in text mode at version 3.30, in `directory` (the tree's
  // root when empty), with the table KELMORA_DAT names.
  ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
                 std::map<std::string, std::string> settings, const std::string& input = "",
                 const std::string& directory = "") const {
    settings.emplace("KELMORA_SCREEN", "text");
    settings.emplace("KELMORA_DOS_VERSION", "3.30");
    settings.emplace("KELMORA_DAT", tree.path("KELMORA.DAT"));
    return kelmora::testing::runProgram(program, arguments, settings, input,
                                        directory.empty() ? tree.root() : directory);
  }
  ProgramRun run(const std::vector<std::string>& arguments,
                 std::map<std::string, std::string> settings, const std::string& input = "") const {
    return run(kelmora(), arguments, std::move(settings), input);
  }
  static std::string kelmora() { return std::string(KELMORA_BINARY_DIR) + "/kelmora"; }

  TempTree tree;
};

// A root that names itself again (an entry "A" marked as a directory, of
// cluster 0) and a system file name of 8,180 such components: the 2 MiB root
// is read once, not once a component.
TEST_F(BoundedRun, SelfNamingRootAndAPathOfThousandsOfComponents) {
  const kelmora::testing::Stamp shell{1987, 3, 17, 12, 0, 0};
  const kelmora::testing::Stamp bio{1987, 3, 18, 12, 0, 0};
  const std::string image = tree.path("self.img");
  ASSERT_EQ(kelmora::testing::makeSelfNamingRootImage(image, {{"COMMAND.COM", 25307, shell, 0x20},
                                                              {"IBMBIO.COM", 22100, bio, 0x27},
                                                              {"IBMDOS.COM", 30159, shell, 0x27}}),
            "");
  std::string longName;
  for (int component = 0; component < 8180; ++component) longName += "A\\";
  tree.file("KELMORA.DAT", record(longName + "IBMBIO.COM", "IBMDOS.COM") + kEndMarker);
  const ProgramRun result = run({"A:"}, {{"KELMORA_DRIVE_A", image}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(reportLines(result.out), kAllClear);
}

// A directory drive of 200,000 files: each directory is listed once for all
// the lookups of the run, and only the files searched for are looked at.
TEST_F(BoundedRun, DirectoryDriveOfTwoHundredThousandFiles) {
  for (int file = 0; file < 200000; ++file) {
    const std::string name = tree.path("drive/F" + std::to_string(1000000 + file) + ".DAT");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  tree.file("KELMORA.DAT", record("IBMBIO.COM", "IBMDOS.COM") + kEndMarker);
  const ProgramRun result = run({"A:"}, {{"KELMORA_DRIVE_A", tree.path("drive")}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(reportLines(result.out), kAllClear);
}

// Standard input that never ends a line (/dev/zero) still ends the pause:
// the line is taken as entered at the bound, and the run goes on to its end.
TEST_F(BoundedRun, EndlessInputWithoutALineEndEndsThePause) {
  addSystemFile("COMMAND.COM", 25308, 17);
  tree.file("KELMORA.DAT", record("IBMBIO.COM", "IBMDOS.COM") + kEndMarker);
  const ProgramRun result = run("/bin/sh", {"-c", "exec \"$0\" A: </dev/zero", kelmora()},
                                {{"KELMORA_DRIVE_A", tree.path("drive")}});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = reportLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "DOS files are 77567  bytes long, they should be 77566 bytes.");
  EXPECT_NE(std::find(lines.begin(), lines.end(), kelmora::testing::kPausePrompt), lines.end());
}

// A drive path with escape bytes and a line end is refused in one line on
// standard error that shows it cleaned, before anything else happens.
TEST_F(BoundedRun, DrivePathWithControlBytesIsRefusedInOneLine) {
  tree.file("KELMORA.DAT", record("IBMBIO.COM", "IBMDOS.COM") + kEndMarker);
  const std::string path = tree.path("x\x1b]0;title\a\nsecond");
  const ProgramRun result = run({"A:"}, {{"KELMORA_DRIVE_A", path}});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kelmora: KELMORA_DRIVE_A: " + tree.path("x?]0;title??second") +
                            " does not exist; it accepts a host directory, a FAT disk image or a "
                            "block device\n");
}

// A directory that may be searched but not listed is an unreadable drive when
// it is the drive checked, and no hindrance when another one is. Root lists
// every directory, so under root the program runs as nobody.
TEST_F(BoundedRun, UnlistableDirectoryIsAnUnreadableDrive) {
  std::string program = kelmora();
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
    // A copy the unprivileged user can reach wherever the build lies.
    program = tree.path("kelmora");
    std::filesystem::copy_file(kelmora(), program);
    std::filesystem::permissions(tree.root(), std::filesystem::perms(0755));
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    program = "/usr/bin/setpriv";
  }
  tree.file("KELMORA.DAT", record("IBMBIO.COM", "IBMDOS.COM") + kEndMarker);
  tree.directory("locked");
  tree.file("locked/COMMAND.COM", "x");
  std::filesystem::permissions(tree.path("drive"), std::filesystem::perms(0755));
  std::filesystem::permissions(tree.path("locked"), std::filesystem::perms(0111));
  const std::string drive = tree.path("drive");
  const std::string locked = tree.path("locked");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
    std::vector<std::string> report;
  };
  const std::vector<Case> cases = {
      {"another drive is checked", {"A:"}, {{"KELMORA_DRIVE_A", drive}}, kAllClear},
      {"the current directory is checked", {}, {}, usageRows("the default drive.")},
      {"a drive directory is checked",
       {"B:"},
       {{"KELMORA_DRIVE_B", locked}},
       usageRows("drive B:")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = prefix;
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun result = run(program, arguments, c.settings, "", locked);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(reportLines(result.out), c.report);
  }
  std::filesystem::permissions(tree.path("locked"), std::filesystem::perms(0755));
}

}  // namespace
