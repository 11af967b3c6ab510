// SPDX-License-Identifier: GPL-3.0-or-later
// Both programs run as a user runs them: the record kelmora-record prints,
// added to the table, gives kelmora's all-clear for that drive (a directory
// and a FAT image), and a file one byte longer gives the danger report. Also
// the program's own ends: help, usage errors, missing files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/expected_screens.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;

using kelmora::testing::readFile;
using RunResult = kelmora::testing::ProgramRun;

// The rows of the last cells dump, trailing blanks cut, and its header.
struct Screen {
  std::string header;
  std::vector<std::string> rows;
};

// A program may dump its screen several times in one run, so the last dump is the one kept. Output
// without a dump gives an empty header and no rows, which fails the header comparisons and makes
// hasRow answer false.
Screen lastScreen(const std::string& out) {
  const std::vector<kelmora::testing::CellsDump> dumps = kelmora::testing::parseCellsDumps(out);
  if (dumps.empty()) return {};
  return Screen{dumps.back().header, dumps.back().rows};
}

// The whole row must be equal, not just contain the text, so spacing counts: the danger rows have
// two blanks after the number ("30673  bytes long"), the all-clear total has one.
bool hasRow(const Screen& screen, const std::string& row) {
  return std::find(screen.rows.begin(), screen.rows.end(), row) != screen.rows.end();
}

// The bundled table with the line put in just before its end marker.
std::string bundledTableWith(const std::string& line) {
  std::string table = readFile(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT");
  // Inserting at the first end marker makes the new record the last one before it, after every
  // bundled record. The line must bring its own CR LF, or the marker would run on from the record
  // on the same line.
  const std::size_t end = table.find("END,99,");
  // EXPECT lets the function go on after a failure, as ASSERT cannot be used in a function that
  // returns a value. With no marker found, the insert below throws std::out_of_range.
  EXPECT_NE(end, std::string::npos);
  table.insert(end, line);
  return table;
}

// Each test gets its own fixture object and so its own temporary tree. The drive's files go into
// the subdirectory "drive"; tables and disk images go beside it in `dir`, where they do not count
// as files of the drive.
class RecordRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "drive"); }

  // Runs a program of the build in `dir` with only the given KELMORA_ settings
  // (and TZ=UTC); standard input is the text.
  RunResult run(const std::string& name, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& settings, const std::string& input = "") {
    return kelmora::testing::runProgram(std::string(KELMORA_BINARY_DIR) + "/" + name, arguments,
                                        settings, input, dir);
  }

  // A host file of the size, stamped (UTC) at the date and time.
  void addFile(const std::string& name, std::size_t size, const kelmora::testing::Stamp& stamp) {
    const fs::path file = dir / "drive" / name;
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the stamp is set. A stream still open could write later and move the modification
    // time. Opening truncates, so a second call with the same name replaces the file.
    std::ofstream(file, std::ios::binary) << std::string(size, 'k');
    ASSERT_TRUE(kelmora::testing::setModified(file.string(), kelmora::testing::utc(stamp)));
  }

  // Records the drive, adds the line to the bundled table and runs the
  // checker on the same drive; gives the line and the checker's last screen.
  Screen recordThenCheck(const std::vector<std::string>& recordArguments,
                         const std::vector<std::string>& checkArguments,
                         const std::map<std::string, std::string>& settings,
                         const std::string& expectedLine) {
    // Both programs get the same settings, so the checker looks at the same drive under the same
    // DOS version that the record was made from.
    const RunResult recorded = run("kelmora-record", recordArguments, settings);
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(recorded.err, "");
    EXPECT_EQ(recorded.out, expectedLine);
    // The recorder's output goes in byte for byte, CR LF included, so the test also proves that
    // the printed line is usable as a table line without editing. The table lands in the directory
    // the checker runs in.
    std::ofstream(dir / "KELMORA.DAT", std::ios::binary) << bundledTableWith(recorded.out);
    return check(checkArguments, settings);
  }
  // The settings are taken by value: the screen mode is added to a copy, and the caller's map
  // stays as it was for the next run.
  Screen check(const std::vector<std::string>& arguments,
               std::map<std::string, std::string> settings) {
    settings["KELMORA_SCREEN"] = "cells";
    const RunResult checked = run("kelmora", arguments, settings, "\n\n\n");
    // Status 0 is expected for the danger report too, since the runs with a changed file also come
    // through here. The verdict has to be read from the screen rows.
    EXPECT_EQ(checked.status, 0) << checked.err;
    return lastScreen(checked.out);
  }

  // Must stay declared before `dir`, which is initialised from its root; members are initialised
  // in the order of declaration.
  kelmora::testing::TempTree tree;
  fs::path dir{tree.root()};
};

TEST_F(RecordRoundTrip, DirectoryDriveRecordGivesTheAllClearThenTheDangerReport) {
  const kelmora::testing::Stamp shellStamp{1989, 6, 1, 0, 0, 0};
  const kelmora::testing::Stamp sysStamp{1989, 6, 14, 12, 7, 30};
  addFile("COMMAND.COM", 25276, shellStamp);
  addFile("IO.SYS", 23581, sysStamp);
  addFile("MSDOS.SYS", 30672, sysStamp);
  const std::map<std::string, std::string> settings = {
      {"KELMORA_DRIVE_A", (dir / "drive").string()}, {"KELMORA_DOS_VERSION", "3.40"}};

  // The name holds a comma, so the record must quote it to keep it one field. The total is the sum
  // of the three sizes: 25276 + 23581 + 30672 = 79529. The recorder gets the drive letter in lower
  // case, the checker in upper case.
  Screen screen = recordThenCheck(
      {"--os", "BRANMOOR DOS, OEM", "a:"}, {"A:"}, settings,
      "\"BRANMOOR DOS, OEM\",3.40,25276,06/01/89,00:00:00,23581,06/14/89,12:07:30,30672,06/14/89,"
      "12:07:30,79529,IO.SYS,MSDOS.SYS\r\n");
  EXPECT_EQ(screen.header, "screen exit 0");
  // Rows 9 to 16 counted from zero: three Found rows, then the all-clear rows. The version 3.40 of
  // the record is shown as 3.4.
  EXPECT_EQ(std::vector<std::string>(screen.rows.begin() + 9, screen.rows.begin() + 17),
            kelmora::testing::joinedRows({
                {"Found: COMMAND.COM, 25276 bytes, 06/01/89 00:00:00",
                 "Found: IO.SYS, 23581 bytes, 06/14/89 12:07:30",
                 "Found: MSDOS.SYS, 30672 bytes, 06/14/89 12:07:30"},
                kelmora::testing::allClearRows("BRANMOOR DOS, OEM", "3.4", 79529),
            }));

  addFile("MSDOS.SYS", 30673, sysStamp);  // one byte longer, the same stamp
  // No new recording here: the table written by recordThenCheck is still in `dir` and holds the
  // old size, so the drive now differs from its record by one byte and the total becomes 79530.
  screen = check({"A:"}, settings);
  EXPECT_TRUE(hasRow(screen, "Found: MSDOS.SYS, 30673 bytes, 06/14/89 12:07:30"));
  EXPECT_TRUE(hasRow(screen, "MSDOS.SYS is 30673  bytes long, it should be 30672 bytes."));
  EXPECT_TRUE(hasRow(screen, kelmora::testing::kDangerLine));
  EXPECT_TRUE(hasRow(screen, "DOS files are 79530  bytes long, they should be 79529 bytes."));
  EXPECT_FALSE(hasRow(screen, "DOS files are 79529 bytes long."));
}

TEST_F(RecordRoundTrip, ImageDriveRecordGivesTheAllClearThenTheDangerReport) {
  const fs::path image = dir / "c.img";
  const kelmora::testing::Stamp stamp{1988, 10, 3, 12, 0, 0};
  // One file is stamped two seconds later than the others, so a time put in the wrong field would
  // show. FAT keeps times in steps of two seconds, so an odd second would not survive in the
  // image.
  std::vector<kelmora::testing::ImageFile> files = {
      {"COMMAND.COM", 25332, stamp, 0x20},
      {"IBMBIO.COM", 23591, {1988, 10, 3, 12, 0, 2}, 0x07},
      {"IBMDOS.COM", 30648, stamp, 0x07},
  };
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image.string(), files), "");
  // The image is the current drive: no drive argument to either program.
  const std::map<std::string, std::string> settings = {{"KELMORA_DRIVE_C", image.string()},
                                                       {"KELMORA_DOS_VERSION", "5.50"}};

  // Without --os the expected name is PC-DOS for a drive with IBMBIO.COM and IBMDOS.COM; the test
  // with IO.SYS and MSDOS.SYS expects MS-DOS. The total is 25332 + 23591 + 30648 = 79571.
  Screen screen = recordThenCheck(
      {}, {}, settings,
      "PC-DOS,5.50,25332,10/03/88,12:00:00,23591,10/03/88,12:00:02,30648,10/03/88,12:00:00,79571,"
      "IBMBIO.COM,IBMDOS.COM\r\n");
  EXPECT_EQ(screen.header, "screen exit 0");
  EXPECT_EQ(std::vector<std::string>(screen.rows.begin() + 9, screen.rows.begin() + 17),
            kelmora::testing::joinedRows({
                {"Found: COMMAND.COM, 25332 bytes, 10/03/88 12:00:00",
                 "Found: IBMBIO.COM, 23591 bytes, 10/03/88 12:00:02",
                 "Found: IBMDOS.COM, 30648 bytes, 10/03/88 12:00:00"},
                kelmora::testing::allClearRows("PC-DOS", "5.5", 79571),
            }));

  // Entry 2 is IBMDOS.COM. The image is built again at the same path, so the settings still point
  // to it, and the total grows to 79572.
  files[2].size = 30649;
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image.string(), files), "");
  screen = check({}, settings);
  EXPECT_TRUE(hasRow(screen, "Found: IBMDOS.COM, 30649 bytes, 10/03/88 12:00:00"));
  EXPECT_TRUE(hasRow(screen, kelmora::testing::kDangerLine));
  EXPECT_TRUE(hasRow(screen, "DOS files are 79572  bytes long, they should be 79571 bytes."));
}

TEST_F(RecordRoundTrip, WithoutAVersionOnlyABuildTheTablesKnowIsRecorded) {
  // The recorder runs in `dir`, so both tables are put there for it to match the drive's files
  // against.
  for (const char* name : {"KELMORA.DAT", "BUILDS.DAT"}) {
    fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / name, dir / name);
  }
  // Picked by position: a change in the order of the catalogue needs a new index here, as the
  // expected line and message below belong to this one build.
  const kelmora::testing::Release& drDos6 = kelmora::testing::catalogueBuilds()[4];
  ASSERT_EQ(kelmora::testing::makeReleaseDirectory(dir / "drive", drDos6), "");
  const RunResult known =
      run("kelmora-record", {"A:"}, {{"KELMORA_DRIVE_A", (dir / "drive").string()}});
  EXPECT_EQ(known.status, 0);
  EXPECT_EQ(known.out,
            "PC-DOS,3.31,50456,08/23/91,06:00:00,24442,08/23/91,06:00:00,39239,08/23/91,06:00:00,"
            "114137,IBMBIO.COM,IBMDOS.COM\r\n");
  // That the build is already listed is a notice, not a failure: the status stays 0 and the text
  // goes to standard error, leaving the record alone on standard output.
  EXPECT_EQ(known.err,
            "kelmora-record: the catalogue BUILDS.DAT already lists this build: DR-DOS 6.0 (Aug "
            "1991), version 3.31\n");

  const kelmora::testing::Release& msDos622 = kelmora::testing::tableReleases()[19];
  ASSERT_EQ(kelmora::testing::makeReleaseDirectory(dir / "drive", msDos622), "");
  // The setting "auto" must act like no version at all: the version 6.22 comes from the matching
  // record.
  const RunResult table =
      run("kelmora-record", {"A:"},
          {{"KELMORA_DRIVE_A", (dir / "drive").string()}, {"KELMORA_DOS_VERSION", "auto"}});
  EXPECT_EQ(table.status, 0);
  // Twelve characters cover the name and version fields with both their commas; the sizes and
  // stamps are not compared here.
  EXPECT_EQ(table.out.substr(0, 12), "MS-DOS,6.22,");
  EXPECT_EQ(table.err,
            "kelmora-record: KELMORA.DAT already holds this build: MS-DOS, version 6.22\n");
}

TEST_F(RecordRoundTrip, FailuresPrintOneErrorLineAndNothingOnStandardOutput) {
  addFile("COMMAND.COM", 1, {});
  addFile("IO.SYS", 2, {});
  addFile("MSDOS.SYS", 3, {});
  const std::string drive = (dir / "drive").string();
  const std::string noShell = (dir / "no-shell").string();
  fs::create_directory(noShell);
  fs::copy(dir / "drive" / "IO.SYS", noShell);
  fs::copy(dir / "drive" / "MSDOS.SYS", noShell);
  // An empty `err` means that the exact text is not compared, just its form: one line that begins
  // with the program's name and a KELMORA_ variable.
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
    int status;
    std::string err;
  };
  const std::string tryHelp = "; see 'kelmora-record --help'\n";
  // Status 1 stands for a usable drive that lacks a needed file, status 2 for arguments, settings
  // or a version that cannot be used. The third case uses the same drive as the first but gives no
  // version, so it ends with 2 before the missing file is reported.
  const std::vector<Case> cases = {
      // A version given, as a drive with a file missing matches no known build.
      {{"A:"},
       {{"KELMORA_DRIVE_A", noShell}, {"KELMORA_DOS_VERSION", "3.30"}},
       1,
       "kelmora-record: COMMAND.COM is not in the root directory of drive A:\n"},
      {{"--os", "X", "--sys-a", "IO.SYS", "--sys-b", "NONE.SYS", "--dos-version=3.30", "A:"},
       {{"KELMORA_DRIVE_A", drive}},
       1,
       "kelmora-record: NONE.SYS is not in the root directory of drive A:\n"},
      {{"A:"},
       {{"KELMORA_DRIVE_A", noShell}},
       2,
       "kelmora-record: the DOS version is not known: the files on drive A: match no record of "
       "KELMORA.DAT or BUILDS.DAT; give it with --dos-version\n"},
      {{"b:"},
       {{"KELMORA_DRIVE_A", drive}},
       2,
       "kelmora-record: drive B: is not set up: KELMORA_DRIVE_B names no directory or disk "
       "image\n"},
      {{"G:"},
       {},
       2,
       "kelmora-record: \"G:\" is not a drive the checker takes: A: to F:" + tryHelp},
      {{"--os", "\"X\""},
       {},
       2,
       "kelmora-record: --os \"\"X\"\": the name begins with a double quote, which the checker "
       "would take as the start of a quoted field; no record field can carry it" +
           tryHelp},
      {{}, {{"KELMORA_DOS_VERSION", "three"}}, 2, ""},
      {{"A:"}, {{"KELMORA_DRIVE_A", (dir / "absent").string()}}, 2, ""},
  };
  for (const Case& c : cases) {
    const RunResult result = run("kelmora-record", c.arguments, c.settings);
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(result.status, c.status) << shown;
    EXPECT_EQ(result.out, "") << shown;
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err) << shown;
    } else {
      // A malformed setting: the host's one line naming the variable, after
      // the program's name.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      // Searching backwards from position 0 can match at the very start alone, so this is a prefix
      // test.
      EXPECT_EQ(result.err.rfind("kelmora-record: KELMORA_", 0), 0u) << result.err;
    }
  }
}

TEST_F(RecordRoundTrip, AHostPathAsTheDriveOperandIsRecordedAsDriveA) {
  const kelmora::testing::Stamp stamp{1988, 10, 3, 12, 0, 0};
  addFile("COMMAND.COM", 25332, stamp);
  addFile("IBMBIO.COM", 23591, stamp);
  addFile("IBMDOS.COM", 30648, stamp);
  const fs::path image = dir / "c.img";
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image.string(), {{"COMMAND.COM", 25332, stamp, 0x20},
                                                               {"IBMBIO.COM", 23591, stamp, 0x07},
                                                               {"IBMDOS.COM", 30648, stamp, 0x07}}),
            "");
  for (const fs::path& path : {dir / "drive", image}) {
    SCOPED_TRACE(path.string());
    const RunResult bySetting = run("kelmora-record", {"--dos-version", "3.30", "A:"},
                                    {{"KELMORA_DRIVE_A", path.string()}});
    // No settings are passed, so the drive can come from the path alone.
    const RunResult byPath = run("kelmora-record", {"--dos-version", "3.30", path.string()}, {});
    EXPECT_EQ(bySetting.status, 0) << bySetting.err;
    EXPECT_EQ(byPath.status, 0) << byPath.err;
    EXPECT_EQ(byPath.out, bySetting.out);
    // Equal outputs could both be wrong in the same way, so the start of the line is checked
    // against fixed values as well.
    EXPECT_EQ(byPath.out.rfind("PC-DOS,3.30,25332,10/03/88,12:00:00,", 0), 0u) << byPath.out;
  }
  // A host path that names nothing is refused with the reason.
  const RunResult missing = run("kelmora-record", {(dir / "absent.img").string()}, {});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "kelmora-record: " + (dir / "absent.img").string() +
                             " does not exist; it cannot be used as a drive\n");
}

TEST_F(RecordRoundTrip, ScreenSettingShowsNothingBesideTheLine) {
  // Sizes 3, 2 and 1 differ, so each must land in its own field, and they add up to the 6 in the
  // line. The empty stamp stands for its default, which the line shows as 08/03/87 12:00:00.
  addFile("COMMAND.COM", 3, {});
  addFile("IO.SYS", 2, {});
  addFile("MSDOS.SYS", 1, {});
  for (const char* screen : {"text", "cells", "terminal"}) {
    // There is no drive operand: the default drive setting selects D. The version "4" must be
    // written out as 4.00.
    const RunResult result = run("kelmora-record", {"--dos-version", "4"},
                                 {{"KELMORA_DEFAULT_DRIVE", "D"},
                                  {"KELMORA_DRIVE_D", (dir / "drive").string()},
                                  {"KELMORA_SCREEN", screen}});
    EXPECT_EQ(result.status, 0) << screen;
    EXPECT_EQ(result.err, "") << screen;
    EXPECT_EQ(result.out,
              "MS-DOS,4.00,3,08/03/87,12:00:00,2,08/03/87,12:00:00,1,08/03/87,12:00:00,6,IO.SYS,"
              "MSDOS.SYS\r\n")
        << screen;
  }
}

TEST_F(RecordRoundTrip, HelpAndVersionGoToStandardOutput) {
  RunResult result = run("kelmora-record", {"--help"}, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Just the usage line is fixed, so the option texts below it can change without breaking the
  // test.
  EXPECT_EQ(result.out.rfind("Usage: kelmora-record [OPTIONS] [DRIVE:]\n", 0), 0u);
  // Both programs carry the one release number of the build.
  result = run("kelmora-record", {"--version"}, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kelmora::testing::versionOutput("kelmora-record"));
  result = run("kelmora", {"--version"}, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kelmora::testing::versionOutput("kelmora"));
}

}  // namespace
