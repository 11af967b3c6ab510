// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora program itself, run as a user runs it, in the cells screen mode:
// whole screen rows, attributes, bells and exit status of each kind of run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/command_line.h"
#include "testing/expected_screens.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"
#include "testing/text_helpers.h"

namespace {

namespace fs = std::filesystem;

using kelmora::testing::allClearLine;
using kelmora::testing::belowTitleBox;
using kelmora::testing::CellsDump;
using kelmora::testing::kEndMarker;
using kelmora::testing::parseCellsDumps;
using kelmora::testing::repeat;
using kelmora::testing::rowsFrom;

// Runs the built kelmora binary in a fresh temporary folder for each test and checks its screens,
// standard error and exit status. A test first lays out the reference table and the files of drive
// A:, then calls run, which fills in default settings, starts the program and parses its standard
// output into screen dumps. The layout has to be finished before run, because run takes a snapshot
// of the whole folder and fails the test if anything in it differs afterwards. The expected rows
// come mostly from shared helpers, so the tests mainly choose inputs and the row at which to start
// comparing.
struct RunResult : kelmora::testing::ProgramRun {
  // Parsed from the standard output, in the order printed. A run that stops for a key gives one
  // dump headed "screen input" before the one headed "screen exit 0".
  std::vector<CellsDump> dumps;
};

// Every file under a folder with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::string, std::int64_t>> files;
  // The walk yields folders as well as files, so a folder created or removed by a run also changes
  // the map.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat describes a symbolic link itself, not its target. An entry that cannot be examined is
    // left out of the map.
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    std::string bytes;
    // Only regular files are read. Folders and links keep empty bytes and are compared by path and
    // modification time alone.
    if (S_ISREG(info.st_mode)) {
      std::ifstream file(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << file.rdbuf();
      bytes = content.str();
    }
    // The time is one count of nanoseconds, so a file rewritten with the same bytes normally still
    // differs. The cast comes before the multiplication to keep it in 64 bits: 2 January 1988
    // 10:00:00 UTC is 568116000 seconds, stored as 568116000000000000.
    files[entry.path().string()] = {
        bytes, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  }
  return files;
}

// GoogleTest builds a new fixture for each test, so no table or drive file carries over between
// tests. Within one test the folder persists, and loops that call run several times must replace
// or remove what the previous case left.
class EndToEnd : public ::testing::Test {
 protected:
  // The drive folder must exist before addFile, since opening an output stream does not create
  // missing folders. It lies under dir, so the snapshots in run cover it too.
  void SetUp() override { fs::create_directories(dir / "drive"); }

  // Opening truncates, so a second call replaces the table. Binary mode keeps the line ends and
  // the end marker exactly as given, and the temporary stream is closed at the end of the
  // statement, before any run starts.
  void writeData(const std::string& bytes) {
    std::ofstream(dir / "KELMORA.DAT", std::ios::binary) << bytes;
  }
  // The contents are zero bytes; tests vary the name, size and stamp. The default stamp, 01/02/88
  // 10:00:00, is the one carried by the records spelled out in these tests.
  void addFile(const std::string& name, std::size_t size, int month = 1, int day = 2,
               int year = 1988, int hour = 10, int minute = 0, int second = 0) {
    const fs::path file = dir / "drive" / name;
    std::ofstream(file, std::ios::binary) << std::string(size, '\0');
    // The stamp is set after the stream has closed, as writing would move the modification time to
    // the present. ASSERT_TRUE returns from the enclosing function, which is why this helper is
    // void.
    ASSERT_TRUE(kelmora::testing::setModified(
        file.string(), kelmora::testing::utc(year, month, day, hour, minute, second)));
  }
  // The sizes add up to 25000 + 22000 + 30000 = 77000, the total in the matching records, and the
  // stamps are the defaults of addFile.
  void addCleanSystem() {
    addFile("COMMAND.COM", 25000);
    addFile("SYSFILEA.COM", 22000);
    addFile("SYSFILEB.COM", 30000);
  }

  RunResult run(const std::vector<std::string>& arguments, const std::string& input = "",
                std::map<std::string, std::string> settings = {}) {
    // emplace leaves an existing key alone, so a setting passed by the test wins over these three
    // defaults. That is how a test moves A: to an image or asks for another version.
    settings.emplace("KELMORA_SCREEN", "cells");
    settings.emplace("KELMORA_DRIVE_A", (dir / "drive").string());
    settings.emplace("KELMORA_DOS_VERSION", "3.30");
    // Taken after the test has laid out its files and before the program starts. The maps are
    // compared whole, so an entry added, removed, rewritten or touched fails the run.
    const auto before = snapshot(dir);
    RunResult result;
    // runProgram returns only the base part, so the cast assigns that part and leaves dumps to be
    // filled from it.
    static_cast<kelmora::testing::ProgramRun&>(result) = kelmora::testing::runProgram(
        std::string(KELMORA_BINARY_DIR) + "/kelmora", arguments, settings, input, dir);
    result.dumps = parseCellsDumps(result.out);
    // The program never writes: the data file and the drive are as they were.
    EXPECT_TRUE(snapshot(dir) == before) << "files changed by the run";
    return result;
  }

  // Must stay declared before dir, whose initialiser calls tree.root(); members are initialised in
  // declaration order.
  kelmora::testing::TempTree tree;
  fs::path dir{tree.root()};
};

// The worked example's record, whose screens the tests expect.
const std::string& kRecord = kelmora::testing::kExampleRecord;

// The drive matches the record in every size and stamp, so the run ends without a pause and rings
// no bell. The argument is in lower case here and in upper case in other tests.
TEST_F(EndToEnd, CleanSystemGivesTheAllClearBelowTheTitleBox) {
  writeData(kRecord + kEndMarker);
  addCleanSystem();
  const RunResult result = run({"a:"});
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.dumps.size(), 1u);
  const CellsDump& dump = result.dumps[0];
  EXPECT_EQ(dump.header, "screen exit 0");
  EXPECT_EQ(rowsFrom(dump, 0), belowTitleBox(kelmora::testing::exampleAllClearRows()));
  // A row's attributes are one string with two digits for each of the 80 columns.
  EXPECT_EQ(dump.attributes[0], repeat("07", 80));
  EXPECT_EQ(dump.cursor, "cursor 17 0");
  EXPECT_TRUE(dump.bells.empty());
}

TEST_F(EndToEnd, LongerShellGivesAdviceAPauseAndTheDangerVerdict) {
  writeData(kRecord + kEndMarker);
  // The shell is 100 bytes longer than the 25000 in the record and has a later stamp; the two
  // system files match.
  addFile("COMMAND.COM", 25100, 5, 1, 1988, 9, 30, 0);
  addFile("SYSFILEA.COM", 22000);
  addFile("SYSFILEB.COM", 30000);
  // The newline is the key that answers the pause.
  const RunResult result = run({"A:"}, "\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.dumps.size(), 2u);

  // The full list of bells is split at the pause: the first two belong to the first dump and the
  // rest to the second. A dump therefore holds the bells rung since the previous dump, not all
  // those of the run.
  const std::vector<std::string> bells =
      kelmora::testing::bellLines(kelmora::testing::longerShellBells());
  const CellsDump& pause = result.dumps[0];
  EXPECT_EQ(pause.header, "screen input");
  EXPECT_EQ(pause.rows[18], kelmora::testing::kPausePrompt);
  EXPECT_EQ(pause.cursor, "cursor 18 24");
  EXPECT_EQ(pause.bells, std::vector<std::string>(bells.begin(), bells.begin() + 2));

  const CellsDump& end = result.dumps[1];
  EXPECT_EQ(end.header, "screen exit 0");
  EXPECT_EQ(rowsFrom(end, 8), kelmora::testing::longerShellDangerRows());
  // Only the rows in this list have their attributes compared; the text of the rows from 8 on is
  // checked above.
  for (const auto& [row, attributes] : kelmora::testing::longerShellDangerAttributes()) {
    EXPECT_EQ(end.attributes[static_cast<std::size_t>(row)], attributes) << "row " << row;
  }
  EXPECT_EQ(end.bells, std::vector<std::string>(bells.begin() + 2, bells.end()));
}

TEST_F(EndToEnd, ReferenceFileOutcomes) {
  // Each case changes the table's bytes and the version reported to the program, while the drive
  // stays clean.
  struct Case {
    const char* name;
    std::string data;
    std::string version;
    std::vector<std::string> rows;  // from row 9
  };
  // The first field is in quotes here, and the "selected" case expects the plain all-clear rows,
  // so quotes must not become part of the name.
  const std::string quoted =
      "\"PC-DOS\",3.30,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,"
      "10:00:00,77000,SYSFILEA.COM,SYSFILEB.COM\r\n";
  // Version 3.20 matches no record. With the end marker in place the report says the version is
  // unknown; without it the search runs into the end of the file and a read error follows the
  // version line. The version is shown without its trailing zero, as 3.2.
  const std::vector<Case> cases = {
      {"selected", quoted + kEndMarker, "3.30", kelmora::testing::exampleAllClearRows()},
      {"unknown version", quoted + kEndMarker, "3.20", kelmora::testing::unknownVersionRows("3.2")},
      {"end of file before the end marker", quoted, "3.20",
       kelmora::testing::joinedRows(
           {{kelmora::testing::reportedVersionLine("3.2")}, kelmora::testing::readErrorRows()})},
  };
  addCleanSystem();
  for (const Case& c : cases) {
    writeData(c.data);
    const RunResult result = run({"A:"}, "", {{"KELMORA_DOS_VERSION", c.version}});
    EXPECT_EQ(result.status, 0) << c.name;
    ASSERT_EQ(result.dumps.size(), 1u) << c.name;
    EXPECT_EQ(rowsFrom(result.dumps[0], 9), c.rows) << c.name;
  }
}

TEST_F(EndToEnd, FallbackRecordStartsTheReportTwoRowsLower) {
  // The drive has the same three sizes as addCleanSystem, but its system files are IO.SYS and
  // MSDOS.SYS, so the names alone set this report apart from the plain all-clear.
  writeData(kRecord + kelmora::testing::kFallbackRecord + kEndMarker);
  addFile("COMMAND.COM", 25000);
  addFile("IO.SYS", 22000);
  addFile("MSDOS.SYS", 30000);
  const RunResult result = run({"A:"});
  ASSERT_EQ(result.dumps.size(), 1u);
  EXPECT_EQ(rowsFrom(result.dumps[0], 9), kelmora::testing::fallbackAllClearRows());
}

TEST_F(EndToEnd, UsageLinesNameTheDriveOrTheDefaultDrive) {
  // The table is good, but A: is an empty folder and run names nothing for B:, so neither case has
  // a system to check.
  writeData(kRecord + kEndMarker);
  struct Case {
    std::vector<std::string> arguments;
    std::string where;
  };
  // With no argument the text speaks of the default drive, and "b:" must come back as "drive B:"
  // in upper case. Both runs still end with status 0.
  for (const Case& c : std::vector<Case>{{{}, "the default drive."}, {{"b:"}, "drive B:"}}) {
    const RunResult result = run(c.arguments, "", {{"KELMORA_DEFAULT_DRIVE", "A"}});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.dumps.size(), 1u);
    EXPECT_EQ(rowsFrom(result.dumps[0], 11), kelmora::testing::usageRows(c.where));
  }
}

TEST_F(EndToEnd, MissingOrReadOnlyDataFileCannotBeFound) {
  addCleanSystem();
  const std::vector<std::string> expected = kelmora::testing::missingTableRows();
  // No table has been written yet, so this run covers the missing file; the second one expects the
  // same rows.
  RunResult result = run({"A:"});
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.dumps.size(), 1u);
  EXPECT_EQ(rowsFrom(result.dumps[0], 10), expected);

  // The program asks for read and write access, so a read-only table fails
  // to open even for root.
  writeData(kRecord + kEndMarker);
  // permissions replaces the whole mode, which removes every write bit. It has to follow
  // writeData, which needs to open the file for writing.
  fs::permissions(dir / "KELMORA.DAT", fs::perms::owner_read | fs::perms::group_read);
  result = run({"A:"});
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.dumps.size(), 1u);
  EXPECT_EQ(rowsFrom(result.dumps[0], 10), expected);
}

// KELMORA_DAT names a table anywhere; it is the program's data, so a
// read-only one is used, in place of the table in the current directory.
TEST_F(EndToEnd, DataFileSettingNamesATableAnywhereReadOnlyIncluded) {
  addCleanSystem();
  // A decoy in the current folder: if it were read in place of the named table, the all-clear
  // could not appear.
  writeData("garbage that is no table\r\n");
  fs::create_directories(dir / "tables");
  const fs::path table = dir / "tables" / "reference.dat";
  std::ofstream(table, std::ios::binary) << kRecord + kEndMarker;
  fs::permissions(table, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunResult result = run({"A:"}, "", {{"KELMORA_DAT", table.string()}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(result.dumps.size(), 1u);
  EXPECT_EQ(rowsFrom(result.dumps[0], 9), kelmora::testing::exampleAllClearRows());

  // The folder exists but the file does not. The run must stop with status 2 and an empty screen,
  // not fall back to the table in the current folder.
  const RunResult refused = run({"A:"}, "", {{"KELMORA_DAT", "tables/none.dat"}});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(
      refused.err,
      "kelmora: KELMORA_DAT=\"tables/none.dat\" is not accepted: the path of an existing regular "
      "file, the reference table\n");
}

TEST_F(EndToEnd, VersionTakenFromTheDriveReadsTheTableTheCheckOpens) {
  // Same sizes and stamps as the clean drive, under version 6.22. It is the table's only record,
  // so assuming 3.30 leads to the unknown version line.
  const std::string record622 =
      "MS-DOS,6.22,25000,01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00,"
      "77000,SYSFILEA.COM,SYSFILEB.COM\r\n";
  const std::string assumed =
      "kelmora: the DOS version could not be taken from the drive; 3.30 is assumed\n";
  const std::string allClear622 = allClearLine("MS-DOS", "6.22");
  const std::string unknown = kelmora::testing::kUnknownVersionLine;
  // err is the whole of standard error, so an empty string requires silence. The row is searched
  // for anywhere on the last screen, as the cases do not all start their report at the same
  // height.
  struct Case {
    const char* name;
    std::string table;
    std::map<std::string, std::string> settings;
    std::vector<std::string> arguments;
    bool readOnlyTable;
    std::string err;
    std::string row;  // a row the report shows
  };
  const std::vector<Case> cases = {
      // A host path as the argument is mapped to B: (A: is set up) before
      // the version is taken, so it is B: that is looked at.
      {"a host path mapped to a drive",
       record622 + kEndMarker,
       {},
       {(dir / "drive").string()},
       false,
       "",
       allClear622},
      {"auto",
       record622 + kEndMarker,
       {{"KELMORA_DOS_VERSION", "auto"}},
       {"a:"},
       false,
       "",
       allClear622},
      {"an explicit version is used as given",
       record622 + kEndMarker,
       {{"KELMORA_DOS_VERSION", "3.30"}},
       {"A:"},
       false,
       "",
       unknown},
      {"the current drive when the tail names none",
       record622 + kEndMarker,
       {},
       {},
       false,
       assumed,
       unknown},
      {"no record's system file A on the drive", kEndMarker, {}, {"A:"}, false, assumed, unknown},
      {"a read-only table the check cannot open",
       record622 + kEndMarker,
       {},
       {"A:"},
       true,
       assumed,
       kelmora::testing::kMissingTableLine},
  };
  addCleanSystem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first because a table left read-only by a case could not normally be opened again
    // for writing.
    fs::remove(dir / "KELMORA.DAT");
    writeData(c.table);
    if (c.readOnlyTable) {
      fs::permissions(dir / "KELMORA.DAT", fs::perms::owner_read | fs::perms::group_read);
    }
    // The runs here set the version, so auto stands for the default; the
    // bundled table's test runs with it unset.
    std::map<std::string, std::string> settings = c.settings;
    // Added before run applies its own default of 3.30, which would otherwise be used. A version
    // set by the case itself still stands.
    settings.emplace("KELMORA_DOS_VERSION", "auto");
    const RunResult result = run(c.arguments, "", settings);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err);
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(result.dumps.empty());
    const std::vector<std::string>& rows = result.dumps.back().rows;
    EXPECT_NE(std::find(rows.begin(), rows.end(), c.row), rows.end());
  }
}

// A build of the catalogue that fits the drive better than any table record
// is given to the check before the table, whatever versions the table holds;
// the catalogue is the one beside the table in use, and is never read when
// the table cannot be opened or the version is given.
TEST_F(EndToEnd, CatalogueBuildThatFitsBestIsTheRecordTheCheckUses) {
  // The last number is the sum of the three sizes, 52000 being 22000 + 30000. A shell of 25000
  // gives 77000 and one of 25001 gives 77001, so a record that misses the drive does so by one
  // byte while its own total stays consistent.
  const auto record = [](const std::string& osName, const std::string& version, int shellSize) {
    return osName + "," + version + "," + std::to_string(shellSize) +
           ",01/02/88,10:00:00,22000,01/02/88,10:00:00,30000,01/02/88,10:00:00," +
           std::to_string(shellSize + 52000) + ",SYSFILEA.COM,SYSFILEB.COM\r\n";
  };
  // This build fits the clean drive exactly. A table record with a 25001 byte shell therefore
  // loses to it, while one with 25000 fits equally well and the table's record is used.
  const std::string catalogue = record("MY-DOS", "4.00", 25000) + kEndMarker;
  const std::string assumed =
      "kelmora: the DOS version could not be taken from the drive; 3.30 is assumed\n";
  // The two paths are separate so that a case can place both files in another folder; the
  // catalogue's contents are the same in all cases.
  struct Case {
    const char* name;
    std::string table;
    std::string tablePath;  // under the test's folder
    std::string cataloguePath;
    std::map<std::string, std::string> settings;
    bool readOnlyTable;
    std::string err;
    std::string row;  // a row the report shows
  };
  const std::vector<Case> cases = {
      {"a build of a version the table lacks",
       record("MS-DOS", "6.22", 25001) + kEndMarker,
       "KELMORA.DAT",
       "BUILDS.DAT",
       {},
       false,
       "",
       allClearLine("MY-DOS", "4")},
      {"a table record that fits as well",
       record("MS-DOS", "6.22", 25000) + kEndMarker,
       "KELMORA.DAT",
       "BUILDS.DAT",
       {},
       false,
       "",
       allClearLine("MS-DOS", "6.22")},
      {"the catalogue beside the table the setting names",
       record("MS-DOS", "6.22", 25001) + kEndMarker,
       "tables/mine.dat",
       "tables/BUILDS.DAT",
       {{"KELMORA_DAT", (dir / "tables" / "mine.dat").string()}},
       false,
       "",
       allClearLine("MY-DOS", "4")},
      {"a read-only table in the current folder",
       record("MS-DOS", "6.22", 25000) + kEndMarker,
       "KELMORA.DAT",
       "BUILDS.DAT",
       {},
       true,
       assumed,
       kelmora::testing::kMissingTableLine},
      {"a version given",
       record("MS-DOS", "6.22", 25001) + kEndMarker,
       "KELMORA.DAT",
       "BUILDS.DAT",
       {{"KELMORA_DOS_VERSION", "4.00"}},
       false,
       "",
       kelmora::testing::kUnknownVersionLine},
  };
  addCleanSystem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote, including a read-only table. remove_all does not treat
    // an absent path as an error.
    for (const char* stale : {"KELMORA.DAT", "BUILDS.DAT", "tables"}) fs::remove_all(dir / stale);
    // Made again for each case, since the streams below cannot create the folder for the case that
    // writes into it.
    fs::create_directories(dir / "tables");
    std::ofstream(dir / c.tablePath, std::ios::binary) << c.table;
    std::ofstream(dir / c.cataloguePath, std::ios::binary) << catalogue;
    if (c.readOnlyTable) {
      fs::permissions(dir / c.tablePath, fs::perms::owner_read | fs::perms::group_read);
    }
    std::map<std::string, std::string> settings = c.settings;
    // As emplace keeps an existing key, the case that gives 4.00 is not turned into auto. That
    // case expects the unknown version line although the catalogue holds a 4.00 build, which shows
    // the catalogue is not consulted.
    settings.emplace("KELMORA_DOS_VERSION", "auto");
    const RunResult result = run({"A:"}, "", settings);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err);
    ASSERT_EQ(result.dumps.size(), 1u);
    const std::vector<std::string>& rows = result.dumps.back().rows;
    EXPECT_NE(std::find(rows.begin(), rows.end(), c.row), rows.end());
  }
}

TEST_F(EndToEnd, OverlongFieldIsReportedWithItsLineAndStatusThree) {
  // The overlong field comes before the good record, so the reader meets it before it can reach
  // the data that matches the drive.
  writeData(std::string(16381, 'X') + "\r\n" + kRecord + kEndMarker);
  addCleanSystem();
  const RunResult result = run({"A:"});
  EXPECT_EQ(result.status, 3);
  ASSERT_EQ(result.dumps.size(), 1u);
  // The header repeats the exit status of the process, so both must say 3.
  EXPECT_EQ(result.dumps[0].header, "screen exit 3");
  EXPECT_EQ(rowsFrom(result.dumps[0], 11), kelmora::testing::untrappedErrorRows(644));
}

TEST_F(EndToEnd, FloppyImageDriveIsCheckedLikeADirectory) {
  writeData(kRecord + kEndMarker);
  const kelmora::testing::Stamp stamp{1988, 1, 2, 10, 0, 0};
  const std::string image = (dir / "floppy.img").string();
  // The helper returns an empty string on success, so a failure prints its message. The last file
  // is one byte over the record: 25000 + 22000 + 30001 = 77001 against 77000.
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image, {{"COMMAND.COM", 25000, stamp, 0x20},
                                                      {"SYSFILEA.COM", 22000, stamp, 0x27},
                                                      {"SYSFILEB.COM", 30001, stamp, 0x27}}),
            "");
  // This replaces the default for A:, the drive folder, which is empty here. The Found line can
  // therefore come only from the image, and the image lies under dir, so the snapshots also show
  // that it was not changed.
  const RunResult result = run({"A:"}, "", {{"KELMORA_DRIVE_A", image}});
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.dumps.size(), 1u);
  const std::vector<std::string> rows = rowsFrom(result.dumps[0], 0);
  ASSERT_GE(rows.size(), 25u - 9u);
  EXPECT_NE(
      std::find(rows.begin(), rows.end(), "Found: SYSFILEB.COM, 30001 bytes, 01/02/88 10:00:00"),
      rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      "DOS files are 77001  bytes long, they should be 77000 bytes."),
            rows.end());
}

TEST_F(EndToEnd, MalformedSettingIsRefusedBeforeAnythingIsShown) {
  writeData(kRecord + kEndMarker);
  // The value must be refused although the table is good. Only the setting's name is looked for in
  // the message, so its wording may change freely.
  const RunResult result = run({"A:"}, "", {{"KELMORA_DOS_VERSION", "three"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("KELMORA_DOS_VERSION"), std::string::npos);
}

// Whatever the run says on standard error, each line begins with the
// program's name and a colon, settings errors included.
TEST_F(EndToEnd, EveryLineOnStandardErrorBeginsWithTheProgramsName) {
  writeData(kRecord + kEndMarker);
  addCleanSystem();
  const std::string zeroed = (dir / "zeroed.img").string();
  std::ofstream(zeroed, std::ios::binary) << std::string(4096, '\0');
  fs::create_directory(dir / "folded");
  // COMMAND.COM and command.com are two files only on a file system that tells case apart, which
  // the case with two host names for one DOS name depends on.
  for (const char* name : {"COMMAND.COM", "command.com", "SYSFILEA.COM", "SYSFILEB.COM"}) {
    std::ofstream(dir / "folded" / name) << "x";
  }
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
  };
  // Settings in a case take precedence over the defaults in run, so "curses" really reaches the
  // program in place of "cells". Exit status is not compared here.
  const std::vector<Case> cases = {
      {"a malformed version setting", {"A:"}, {{"KELMORA_DOS_VERSION", "three"}}},
      {"a malformed screen setting", {"A:"}, {{"KELMORA_SCREEN", "curses"}}},
      {"a malformed status setting", {"A:"}, {{"KELMORA_STATUS", "strict"}}},
      {"a malformed video mode", {"A:"}, {{"KELMORA_VIDEO_MODE", "3h"}}},
      {"a malformed current drive", {"A:"}, {{"KELMORA_DEFAULT_DRIVE", "C:"}}},
      {"a table setting naming nothing", {"A:"}, {{"KELMORA_DAT", "none.dat"}}},
      {"a drive setting naming nothing", {"B:"}, {{"KELMORA_DRIVE_B", "absent"}}},
      {"a host path that holds no FAT volume", {zeroed}, {}},
      {"an unknown option", {"--json"}, {}},
      {"a version not found on the drive",
       {"B:"},
       {{"KELMORA_DOS_VERSION", "auto"}, {"KELMORA_DRIVE_B", (dir / "folded").string()}}},
      {"two host names for one DOS name", {"B:"}, {{"KELMORA_DRIVE_B", (dir / "folded").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.arguments, "", c.settings);
    // Without this a silent run would pass, since the loop below would have no lines to look at.
    ASSERT_FALSE(result.err.empty());
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
      // rfind with position 0 can match only at the start of the line, so 0 means the prefix is
      // there and any other result fails.
      EXPECT_EQ(line.rfind("kelmora: ", 0), 0u) << line;
    }
  }
}

TEST_F(EndToEnd, HelpAndVersionAloneAreAnsweredOtherOptionsRefusedTheRestChecked) {
  writeData(kRecord + kEndMarker);
  addCleanSystem();
  // The expected help comes from the host function itself, so its wording is not repeated here and
  // the test requires the program to print exactly that text.
  const std::string help = kelmora::platform::hostHelpText();
  const std::string version = kelmora::testing::versionOutput("kelmora");
  // The two strings choose the checks: a non-empty err means a usage error, a non-empty out an
  // exact answer, and both empty a normal check with a screen. "/?" is in the last group, so it
  // must reach the check and not print the host help.
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;  // empty: the check runs, or nothing is shown after a usage error
    std::string err;  // a usage error's line
  } rows[] = {
      {"long help", {"--help"}, help, ""},
      {"short help", {"-h"}, help, ""},
      {"version", {"--version"}, version, ""},
      {"the DOS help switch", {"/?"}, "", ""},
      {"help with a drive",
       {"--help", "A:"},
       "",
       "kelmora: --help is given alone; see "
       "'kelmora --help'\n"},
      {"an unknown option",
       {"--json", "A:"},
       "",
       "kelmora: unknown option \"--json\"; see "
       "'kelmora --help'\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult result = run(row.arguments);
    // Compared for all rows before the branches, so help, version and a normal check must leave
    // standard error empty.
    EXPECT_EQ(result.err, row.err);
    if (!row.err.empty()) {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
    } else if (!row.out.empty()) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, row.out);
    } else {
      EXPECT_EQ(result.status, 0);
      ASSERT_EQ(result.dumps.size(), 1u);
      EXPECT_EQ(result.dumps[0].header, "screen exit 0");
    }
  }
}

}  // namespace
