// The kelmora program as scripts and pipes use it, run as a user runs it: the
// verdict statuses, write errors on standard output, the whole report as
// text, a host path as the argument and links inside a directory drive.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace {

using kelmora::platform::testing::TempTree;
using kelmora::platform::testing::utc;
using kelmora::testing::ProgramRun;

const std::string kRecord =
    "PC-DOS,3.3,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00,77000,"
    "SYSFILEA.COM,SYSFILEB.COM\r\n";
const std::string kEndMarker = "END,99,0,,,0,,,0,,,0,,\r\n";

std::string kelmora() { return std::string(KELMORA_BINARY_DIR) + "/kelmora"; }

class HostUse : public ::testing::Test {
 protected:
  void SetUp() override { tree.directory("drive"); }

  void writeData(const std::string& bytes) const { tree.file("KELMORA.DAT", bytes); }
  void addFile(const std::string& name, std::size_t size, int day = 2) const {
    tree.file("drive/" + name, std::string(size, '\0'), 0644, utc(1988, 1, day, 10, 0, 0));
  }
  void addCleanSystem() const {
    addFile("COMMAND.COM", 25000);
    addFile("SYSFILEA.COM", 22000);
    addFile("SYSFILEB.COM", 30000);
  }

  // The program in the tree's root, in text mode with drive A: the folder
  // "drive" unless the settings say otherwise.
  ProgramRun run(const std::vector<std::string>& arguments,
                 std::map<std::string, std::string> settings = {},
                 const std::string& input = "") const {
    settings.emplace("KELMORA_SCREEN", "text");
    settings.emplace("KELMORA_DRIVE_A", tree.path("drive"));
    settings.emplace("KELMORA_DOS_VERSION", "3.30");
    return kelmora::testing::runProgram(kelmora(), arguments, settings, input, tree.root());
  }

  TempTree tree;
};

TEST_F(HostUse, VerdictStatusesTellTheOutcomeAndTheDefaultKeepsTheChecksOwn) {
  struct Case {
    const char* name;
    bool table;
    std::size_t shellSize;
    int day;  // of COMMAND.COM's date: not 2 gives a stamp warning
    int verdict;
    int dos;
  };
  const std::vector<Case> cases = {
      {"all-clear", true, 25000, 2, 0, 0},
      {"stamp warning only", true, 25000, 3, 1, 0},
      {"danger verdict", true, 25100, 2, 1, 0},
      {"no table", false, 25000, 2, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.table) writeData(kRecord + kEndMarker);
    addFile("COMMAND.COM", c.shellSize, c.day);
    addFile("SYSFILEA.COM", 22000);
    addFile("SYSFILEB.COM", 30000);
    if (!c.table) std::remove(tree.path("KELMORA.DAT").c_str());
    const ProgramRun verdict = run({"A:"}, {{"KELMORA_STATUS", "verdict"}}, "\n");
    EXPECT_EQ(verdict.status, c.verdict);
    EXPECT_EQ(verdict.err, "");
    const ProgramRun dos = run({"A:"}, {}, "\n");
    EXPECT_EQ(dos.status, c.dos);
    EXPECT_EQ(dos.out, verdict.out);
  }
}

TEST_F(HostUse, MalformedStatusSettingIsRefused) {
  const ProgramRun result = run({"A:"}, {{"KELMORA_STATUS", "strict"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "KELMORA_STATUS=\"strict\" is not accepted: dos (the check's own statuses) or verdict "
            "(0 clean, 1 danger or warning, 4 not checked, 3 error)\n");
}

TEST_F(HostUse, FullDiskOnStandardOutputGivesOneLineAndStatusFive) {
  writeData(kRecord + kEndMarker);
  addCleanSystem();
  for (const char* mode : {"dos", "verdict"}) {
    for (const char* screen : {"text", "cells"}) {
      SCOPED_TRACE(std::string(mode) + " " + screen);
      // The shell sends the program's standard output to /dev/full.
      const ProgramRun result =
          kelmora::testing::runProgram("/bin/sh", {"-c", "exec \"$0\" A: >/dev/full", kelmora()},
                                       {{"KELMORA_SCREEN", screen},
                                        {"KELMORA_STATUS", mode},
                                        {"KELMORA_DRIVE_A", tree.path("drive")},
                                        {"KELMORA_DOS_VERSION", "3.30"}},
                                       "", tree.root());
      EXPECT_EQ(result.status, 5);
      EXPECT_EQ(result.err,
                "kelmora: cannot write the report to standard output: No space left on device\n");
    }
  }
}

}  // namespace
