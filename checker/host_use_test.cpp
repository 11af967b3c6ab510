// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora program as scripts and pipes use it, run as a user runs it: the
// verdict statuses, write errors on standard output, the whole report as
// text, a host path as the argument and links inside a directory drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/expected_screens.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"
#include "testing/text_helpers.h"

namespace {

using kelmora::testing::belowTitleBox;
using kelmora::testing::kEndMarker;
using kelmora::testing::ProgramRun;
using kelmora::testing::repeat;
using kelmora::testing::TempTree;
using kelmora::testing::usageRows;
using kelmora::testing::utc;

// The worked example's record, whose screens the tests expect.
const std::string& kRecord = kelmora::testing::kExampleRecord;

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
    settings.emplace("KELMORA_DRIVE_A", tree.path("drive"));
    return runWithoutDrives(arguments, settings, input);
  }
  // The same with no drive letter set up but what the settings name.
  ProgramRun runWithoutDrives(const std::vector<std::string>& arguments,
                              std::map<std::string, std::string> settings = {},
                              const std::string& input = "") const {
    settings.emplace("KELMORA_SCREEN", "text");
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
            "kelmora: KELMORA_STATUS=\"strict\" is not accepted: dos (the check's own statuses) or "
            "verdict "
            "(0 clean, 1 danger or warning, 4 not checked, 3 error)\n");
}

TEST_F(HostUse, FullDiskOnStandardOutputGivesOneLineAndStatusFive) {
  writeData(kRecord + kEndMarker);
  addCleanSystem();
  for (const char* mode : {"dos", "verdict"}) {
    for (const char* screen : {"text", "cells", "terminal"}) {
      SCOPED_TRACE(std::string(mode) + " " + screen);
      // The shell sends the program's standard output to /dev/full.
      const ProgramRun result =
          kelmora::testing::runProgram("/bin/sh", {"-c", "exec \"$0\" A: >/dev/full", kelmora()},
                                       {{"KELMORA_SCREEN", screen},
                                        {"TERM", "xterm"},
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

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Two size advices with their pauses and the danger verdict run past the
// bottom row: the title box leaves the top of the screen, yet the text is the
// whole report; the erased prompts and the erased version line are not in it.
TEST_F(HostUse, TextModeReportThatScrollsKeepsItsTitle) {
  writeData(kRecord + kEndMarker);
  addFile("COMMAND.COM", 25100);
  addFile("SYSFILEA.COM", 22100);
  addFile("SYSFILEB.COM", 30000);
  const ProgramRun result = run({"A:"}, {}, "\n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      result.out,
      joined(belowTitleBox(kelmora::testing::joinedRows({
          {"Found: COMMAND.COM, 25100 bytes, 01/02/88 10:00:00",
           "Found: SYSFILEA.COM, 22100 bytes, 01/02/88 10:00:00",
           "Found: SYSFILEB.COM, 30000 bytes, 01/02/88 10:00:00", kelmora::testing::kTakeTwoLine},
          kelmora::testing::sizeAdviceRows("COMMAND.COM", "PC-DOS 3.3", 25100, 25000),
          kelmora::testing::sizeAdviceRows("SYSFILEA.COM", "PC-DOS 3.3", 22100, 22000),
          {""},
          kelmora::testing::dangerVerdictRows("3.3", 77200, 77000),
      }))));
  EXPECT_EQ(result.out.find('\a'), std::string::npos);  // text carries no bell
}

TEST_F(HostUse, AHostPathAsTheArgumentIsCheckedAsDriveA) {
  writeData(kRecord + kEndMarker);
  addCleanSystem();
  const kelmora::testing::Stamp stamp{1988, 1, 2, 10, 0, 0};
  ASSERT_EQ(kelmora::testing::makeFloppyImage(tree.path("floppy.img"),
                                              {{"COMMAND.COM", 25100, stamp, 0x20},
                                               {"SYSFILEA.COM", 22000, stamp, 0x27},
                                               {"SYSFILEB.COM", 30000, stamp, 0x27}}),
            "");
  struct Case {
    const char* name;
    std::string path;
    std::string version;
  };
  // The version taken from the drive (auto) looks at the mapped drive too.
  for (const Case& c : {Case{"a floppy image", tree.path("floppy.img"), "3.30"},
                        Case{"a directory", tree.path("drive"), "3.30"},
                        Case{"a relative image path", "floppy.img", "3.30"},
                        Case{"the version taken from the drive", "floppy.img", "auto"}}) {
    SCOPED_TRACE(c.name);
    const ProgramRun bySetting = runWithoutDrives(
        {"A:"}, {{"KELMORA_DRIVE_A", c.path}, {"KELMORA_DOS_VERSION", c.version}}, "\n");
    const ProgramRun byPath =
        runWithoutDrives({c.path}, {{"KELMORA_DOS_VERSION", c.version}}, "\n");
    EXPECT_EQ(byPath.status, bySetting.status);
    EXPECT_EQ(byPath.err, "");
    EXPECT_EQ(byPath.out, bySetting.out);
    EXPECT_NE(byPath.out.find("Found: COMMAND.COM"), std::string::npos);
  }
  // A: named already: the path becomes B:, as the usage lines of a drive
  // without the system files tell.
  tree.directory("empty");
  const ProgramRun second = run({tree.path("empty")});
  EXPECT_NE(second.out.find(joined(usageRows("drive B:"))), std::string::npos) << second.out;
}

TEST_F(HostUse, APathThatIsNoDriveIsRefusedAndNothingIsChecked) {
  writeData(kRecord + kEndMarker);
  addCleanSystem();
  const kelmora::testing::Stamp stamp{1988, 1, 2, 10, 0, 0};
  ASSERT_EQ(kelmora::testing::makeFloppyImage(tree.path("floppy.img"),
                                              {{"COMMAND.COM", 25000, stamp, 0x20}}),
            "");
  ASSERT_EQ(kelmora::testing::runTool({"qemu-img", "convert", "-O", "vdi", tree.path("floppy.img"),
                                       tree.path("cut.vdi")}),
            "");
  std::filesystem::resize_file(tree.path("cut.vdi"), 512);
  tree.file("notes.txt", "no disk here\n");

  const std::string unusable = "; it cannot be used as a drive\n";
  const ProgramRun missing = run({tree.path("no/such.img")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "kelmora: " + tree.path("no/such.img") + " does not exist" + unusable);

  const ProgramRun noDisk = run({"notes.txt"});
  EXPECT_EQ(noDisk.status, 2);
  EXPECT_EQ(noDisk.out, "");
  EXPECT_EQ(noDisk.err, "kelmora: notes.txt is not a FAT disk image" + unusable);

  const ProgramRun damaged = run({tree.path("cut.vdi")});
  EXPECT_EQ(damaged.status, 2);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err.rfind("kelmora: " + tree.path("cut.vdi") + " is a VDI image ", 0), 0u)
      << damaged.err;
  EXPECT_EQ(std::count(damaged.err.begin(), damaged.err.end(), '\n'), 1);

  // A name that is neither a host path nor a drive is the check's, which
  // ignores it, as under DOS, and checks the current drive.
  const ProgramRun typed = run({"nothing.img"});
  EXPECT_EQ(typed.status, 0);
  EXPECT_EQ(typed.err, "");
  EXPECT_NE(typed.out.find(joined(usageRows("the default drive."))), std::string::npos)
      << typed.out;
}

TEST_F(HostUse, ALinkInsideTheDriveIsFollowedAndOneOutOfItIsNot) {
  writeData(kRecord + kEndMarker);
  addFile("SYSFILEA.COM", 22000);
  addFile("SYSFILEB.COM", 30000);
  tree.directory("drive/KEEP");
  tree.directory("outside");
  for (const char* copy : {"drive/KEEP/SHELL.BIN", "outside/COMMAND.COM"}) {
    tree.file(copy, std::string(25000, '\0'), 0644, utc(1988, 1, 2, 10, 0, 0));
  }
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string shellRow;
  };
  const std::vector<Case> cases = {
      {"inside the drive", "KEEP/SHELL.BIN", 0,
       "Found: COMMAND.COM, 25000 bytes, 01/02/88 10:00:00"},
      // Not found; the stamps are those the search for system file A left in
      // the find data, as under DOS (intended).
      {"out of the drive", "../outside/COMMAND.COM", 1, "Found: , 0 bytes, 01/02/88 10:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tree.path("drive/COMMAND.COM"));
    tree.symlink(c.target, "drive/COMMAND.COM");
    const ProgramRun result = run({"A:"}, {{"KELMORA_STATUS", "verdict"}}, "\n");
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.out.find("\n" + c.shellRow), std::string::npos) << result.out;
  }
}

// A name field of 16,000 bell bytes, printed with the all-clear: the terminal
// hears one bell, the cells dump lists every one, the text has none.
TEST_F(HostUse, ABurstOfBellsRingsTheTerminalOnce) {
  writeData("\"" + std::string(16000, '\a') +
            "\",3.3,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00,"
            "77000,SYSFILEA.COM,SYSFILEB.COM\r\n" +
            kEndMarker);
  addCleanSystem();
  struct Case {
    const char* screen;
    std::string counted;  // what one bell is in the output
    long count;
  };
  for (const Case& c :
       {Case{"terminal", "\a", 1}, Case{"cells", "\nbell ", 16000}, Case{"text", "\a", 0}}) {
    SCOPED_TRACE(c.screen);
    const ProgramRun result = run({"A:"}, {{"KELMORA_SCREEN", c.screen}, {"TERM", "xterm"}});
    EXPECT_EQ(result.status, 0);
    long found = 0;
    for (std::size_t at = result.out.find(c.counted); at != std::string::npos;
         at = result.out.find(c.counted, at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, c.count);
  }
}

}  // namespace
