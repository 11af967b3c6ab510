// SPDX-License-Identifier: GPL-3.0-or-later
// Adding a record to a table: where it goes by the version's records, and
// kelmora-record --add-to run as a user runs it, the check reading the table
// it leaves, a refusal leaving the table byte-identical.
#include "recorder/table_addition.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/expected_screens.h"
#include "testing/program_run.h"

namespace kelmora::recorder {
namespace {

namespace fs = std::filesystem;

TEST(RecordPlacement, TheVersionsRecordsChooseThePlace) {
  const PlacedRecord ibm330{3.3, "IBMBIO.COM", "IBMDOS.COM"};
  const PlacedRecord ms330{3.3, "IO.SYS", "MSDOS.SYS"};
  const PlacedRecord ms321{3.21, "IO.SYS", "MSDOS.SYS"};
  const PlacedRecord ibm400{4.0, "IBMBIO.COM", "IBMDOS.COM"};
  const PlacedRecord dr330{3.3, "DRBIOS.SYS", "DRBDOS.SYS"};
  struct Case {
    const char* name;
    std::vector<PlacedRecord> table;
    PlacedRecord added;
    PlacementKind kind;
    std::size_t index;
  };
  const std::vector<Case> cases = {
      {"a version the table does not have", {ms321, ibm400}, ms330, PlacementKind::Top, 0},
      {"the empty table", {}, ms330, PlacementKind::Top, 0},
      {"the first record has the same pair",
       {ms321, ibm330, ms330},
       ibm330,
       PlacementKind::Replace,
       1},
      {"the second record has the same pair",
       {ms321, ibm330, ms330, ibm400},
       ms330,
       PlacementKind::Replace,
       2},
      {"no second record: right after the first",
       {ms321, ibm330, ibm400},
       ms330,
       PlacementKind::Insert,
       2},
      {"no second record at the end of the table",
       {ms321, ibm330},
       ms330,
       PlacementKind::Insert,
       2},
      {"both places taken by other builds", {ibm330, ms330}, dr330, PlacementKind::Refused, 0},
      {"names match without regard to case",
       {ms321, {3.3, "ibmbio.com", "IbmDos.Com"}},
       ibm330,
       PlacementKind::Replace,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placement placement = placeRecord(c.table, c.added);
    EXPECT_EQ(placement.kind, c.kind);
    EXPECT_EQ(placement.index, c.index);
  }
}

class AddToTable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kelmora-add-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT", dir / "mine.dat");
    fs::permissions(dir / "mine.dat", fs::perms(0640));
    original = testing::readFile(dir / "mine.dat");
  }
  void TearDown() override { fs::remove_all(dir); }

  testing::ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& settings) {
    return testing::runProgram(std::string(KELMORA_BINARY_DIR) + "/" + program, arguments, settings,
                               "\n\n\n", dir);
  }
  // A drive with the release's files, each file's stamp moved a day on: a
  // build the table does not know.
  std::string restampedDrive(const testing::Release& release) {
    testing::Release other = release;
    const std::string drive = (dir / "drive").string();
    EXPECT_EQ(testing::makeReleaseDirectory(drive, other), "");
    for (const testing::ReleaseFile& file : other.files) {
      testing::Stamp stamp = testing::stampOf(file);
      stamp.day += 1;
      EXPECT_TRUE(testing::setModified(drive + "/" + file.name, testing::utc(stamp)));
    }
    return drive;
  }
  // The check's last screen on drive A: with the table.
  std::vector<std::string> checkRows(const std::string& drive, const std::string& version) {
    const testing::ProgramRun checked = run("kelmora", {"A:"},
                                            {{"KELMORA_DRIVE_A", drive},
                                             {"KELMORA_DAT", (dir / "mine.dat").string()},
                                             {"KELMORA_DOS_VERSION", version},
                                             {"KELMORA_SCREEN", "cells"}});
    const auto dumps = testing::parseCellsDumps(checked.out);
    return dumps.empty() ? std::vector<std::string>{} : dumps.back().rows;
  }

  fs::path dir;
  std::string original;
};

bool hasRow(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

bool everyLineEndsInCrLf(const std::string& bytes) {
  std::size_t lines = 0, crLf = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    ++lines;
    if (i > 0 && bytes[i - 1] == '\r') ++crLf;
  }
  return lines > 0 && lines == crLf && bytes.back() == '\n';
}

TEST_F(AddToTable, EachPlaceGivesTheCheckTheNewRecordAndKeepsTheOldTable) {
  struct Case {
    const char* name;
    const testing::Release* release;
    std::vector<std::string> arguments;
    std::string version;   // what the emulated DOS answers for the check
    std::string notice;    // the start of the line on standard error
    std::string allClear;  // the check's all-clear line for the drive
  };
  const testing::Release& msDos622 = testing::tableReleases()[19];
  const testing::Release& pcDos330 = testing::tableReleases()[7];
  const std::vector<Case> cases = {
      {"the version's own record replaced",
       &msDos622,
       {"--os", "MS-DOS OEM", "--dos-version", "6.22"},
       "6.22",
       "kelmora-record: replaced MS-DOS (line 20: version 6.22, IO.SYS and MSDOS.SYS) in ",
       testing::allClearLine("MS-DOS OEM", "6.22")},
      {"a new version at the top",
       &pcDos330,
       {"--dos-version=3.40"},
       "3.40",
       "kelmora-record: added at the top of ",
       testing::allClearLine("PC-DOS", "3.4")},
      {"right after the version's only record",
       &pcDos330,
       {"--dos-version", "6.22"},
       "6.22",
       "kelmora-record: added to ",
       testing::allClearLine("PC-DOS", "6.22")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = testing::readFile(dir / "mine.dat");
    const std::string drive = restampedDrive(*c.release);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--add-to", (dir / "mine.dat").string(), "A:"});
    const testing::ProgramRun added =
        run("kelmora-record", arguments, {{"KELMORA_DRIVE_A", drive}});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "");
    EXPECT_EQ(added.err.rfind(c.notice, 0), 0u) << added.err;
    EXPECT_NE(added.err.find("; the previous table is kept as " + (dir / "mine.dat.bak").string()),
              std::string::npos);
    EXPECT_EQ(testing::readFile(dir / "mine.dat.bak"), before);
    const std::string after = testing::readFile(dir / "mine.dat");
    EXPECT_TRUE(everyLineEndsInCrLf(after));
    EXPECT_EQ(fs::status(dir / "mine.dat").permissions(), fs::perms(0640));
    EXPECT_TRUE(hasRow(checkRows(drive, c.version), c.allClear));
  }
  // The releases the table held before are still checked clean.
  for (const std::size_t index : {std::size_t{7}, std::size_t{8}, std::size_t{18}}) {
    const testing::Release& release = testing::tableReleases()[index];
    SCOPED_TRACE(release.osName);
    ASSERT_EQ(testing::makeReleaseDirectory(dir / "drive", release), "");
    EXPECT_TRUE(hasRow(checkRows((dir / "drive").string(), testing::versionSetting(release)),
                       testing::allClearLine(release.osName, testing::shownVersion(release))));
  }
}

TEST_F(AddToTable, ASymbolicLinkIsWrittenThroughToItsTarget) {
  fs::create_symlink(dir / "mine.dat", dir / "link.dat");
  const std::string drive = restampedDrive(testing::tableReleases()[7]);
  const testing::ProgramRun added =
      run("kelmora-record", {"--dos-version=3.40", "--add-to", (dir / "link.dat").string(), "A:"},
          {{"KELMORA_DRIVE_A", drive}});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
  EXPECT_EQ(testing::readFile(dir / "mine.dat.bak"), original);
  EXPECT_EQ(testing::readFile(dir / "mine.dat").rfind("PC-DOS,3.40,25307,03/18/87,", 0), 0u);
}

TEST_F(AddToTable, ARefusalLeavesTheTableByteIdentical) {
  std::string lfTable = original;
  for (std::size_t at; (at = lfTable.find("\r\n")) != std::string::npos;) lfTable.erase(at, 1);
  std::ofstream(dir / "lf.dat", std::ios::binary) << lfTable;
  fs::copy_file(dir / "mine.dat", dir / "readonly.dat");
  fs::permissions(dir / "readonly.dat", fs::perms(0444));
  const std::string drive = restampedDrive(testing::tableReleases()[7]);
  // A third pair for 3.31, whose places hold COMPAQ-DOS (IBMBIO.COM) and
  // MS-DOS (IO.SYS).
  const std::string drDrive = (dir / "dr").string();
  fs::create_directories(drDrive);
  fs::copy_file(drive + "/COMMAND.COM", drDrive + "/COMMAND.COM");
  fs::copy_file(drive + "/IBMBIO.COM", drDrive + "/DRBIOS.SYS");
  fs::copy_file(drive + "/IBMDOS.COM", drDrive + "/DRBDOS.SYS");
  struct Case {
    const char* name;
    std::string table;
    std::string drive;
    std::vector<std::string> arguments;
    int status;
    std::string err;  // after the table's path
  };
  const std::vector<Case> cases = {
      {"both places of 3.31 taken by other builds",
       "mine.dat",
       drDrive,
       {"--os", "DR-DOS", "--sys-a", "DRBIOS.SYS", "--sys-b", "DRBDOS.SYS", "--dos-version",
        "3.31"},
       1,
       ": the two records the check uses for this version are other builds': COMPAQ-DOS (line "
       "10: version 3.31, IBMBIO.COM and IBMDOS.COM) and MS-DOS (line 11: version 3.31, IO.SYS "
       "and MSDOS.SYS); nothing written\n"},
      {"LF line ends",
       "lf.dat",
       drive,
       {"--dos-version=3.40"},
       2,
       " does not read as a table of one record a line, each ended by CR LF, the end marker "
       "last; nothing written\n"},
      {"a table without write permission",
       "readonly.dat",
       drive,
       {"--dos-version=3.40"},
       2,
       " is not writable; nothing written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path table = dir / c.table;
    const std::string before = testing::readFile(table);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--add-to", table.string(), "A:"});
    const testing::ProgramRun refused =
        run("kelmora-record", arguments, {{"KELMORA_DRIVE_A", c.drive}});
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.err, "kelmora-record: " + table.string() + c.err);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(testing::readFile(table), before);
    EXPECT_FALSE(fs::exists(table.string() + ".bak"));
  }
  // Nothing else was left beside the tables.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dr", "drive", "lf.dat", "mine.dat", "readonly.dat"}));
}

}  // namespace
}  // namespace kelmora::recorder
