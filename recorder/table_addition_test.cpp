// SPDX-License-Identifier: GPL-3.0-or-later
// Adding a record to a table: where it goes by the version's records, and
// kelmora-record --add-to run as a user runs it, the check reading the table
// it leaves, a refusal leaving the table byte-identical; additions made at
// once all landing in turn, and a run killed at any point leaving the table
// whole and no copy behind.
#include "recorder/table_addition.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/expected_screens.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::recorder {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;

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

// A record of PC-DOS 3.30's files (or, not `ibm`, MS-DOS 6.22's names) under
// an OS name and a version, as the recorder gives it.
RecordValues valuesFor(const std::string& osName, std::uint8_t major, std::uint8_t minor,
                       bool ibm = true) {
  RecordValues values;
  values.osName = osName;
  values.majorVersion = major;
  values.minorVersion = minor;
  values.shell = {25307, "03/17/87", "00:00:00"};
  values.sysA = {22100, "00/00/00", "00:00:00"};
  values.sysB = {30159, "03/17/87", "12:00:00"};
  values.sysAName = ibm ? "IBMBIO.COM" : "IO.SYS";
  values.sysBName = ibm ? "IBMDOS.COM" : "MSDOS.SYS";
  return values;
}

std::string lineFor(const RecordValues& values) {
  const RecordLine line = recordLine(values);
  EXPECT_EQ(line.error, "");
  return line.line;
}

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
  // Nothing else was left beside the tables but the lock files of those that
  // were read (a table without write permission is refused before that).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dr", "drive", "lf.dat", "lf.dat.lock", "mine.dat",
                                             "mine.dat.lock", "readonly.dat"}));
}

// A CR LF that straddles the reader's 64 KiB blocks, and records on both
// sides of it: each place gets the line, the rest of the table copied through
// byte for byte.
TEST_F(AddToTable, TheTableIsCopiedThroughAcrossItsBlocks) {
  // Filler records, then one of version 7.77 whose CR is the last byte of the
  // first block and whose LF the first of the second.
  std::string table;
  const auto filler = [](std::size_t nameLength) {
    return lineFor(valuesFor(std::string(nameLength, 'F'), 8, 88));
  };
  while (table.size() + 2 * filler(150).size() < 65536) table += filler(150);
  const std::string boundary = lineFor(valuesFor("", 7, 77));
  const std::size_t nameLength = 65537 - table.size() - boundary.size() + 0;
  ASSERT_GE(nameLength, 1u);
  ASSERT_LE(nameLength, 250u);
  const std::string straddling = lineFor(valuesFor(std::string(nameLength, 'B'), 7, 77));
  table += straddling;
  ASSERT_EQ(table.size(), 65537u);
  ASSERT_EQ(table.substr(65535, 2), "\r\n");
  const std::size_t straddlingStart = table.size() - straddling.size();
  for (int i = 0; i < 2000; ++i) table += filler(100);
  table += "END,99,0,,,0,,,0,,,0,,\r\n";

  struct Case {
    const char* name;
    RecordValues values;
    std::string expected;  // the table after it
  };
  const std::string top = lineFor(valuesFor("TOP", 6, 66));
  const std::string same = lineFor(valuesFor("SAME PAIR", 7, 77));
  const std::string other = lineFor(valuesFor("OTHER PAIR", 7, 77, false));
  const std::vector<Case> cases = {
      {"at the top", valuesFor("TOP", 6, 66), top + table},
      {"in place of the straddling record", valuesFor("SAME PAIR", 7, 77),
       table.substr(0, straddlingStart) + same + table.substr(65537)},
      {"right after the straddling record", valuesFor("OTHER PAIR", 7, 77, false),
       table.substr(0, 65537) + other + table.substr(65537)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "blocks.dat";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << table;
    const AdditionOutcome outcome = addToTable(path.string(), c.values, lineFor(c.values));
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(testing::readFile(path), c.expected);
    EXPECT_EQ(testing::readFile(path.string() + ".bak"), table);
  }
}

// Four runs at once, five times over, on one table: two of them record the
// IBMBIO.COM pair and two the IO.SYS pair for one new version, each under an
// OS name of its own. Whatever order they take the lock in, every notice is
// the one that order gives, and the table ends with each version's last two
// records on top and the table before them unchanged below.
TEST_F(AddToTable, AdditionsMadeAtOnceAllLandInTurn) {
  const std::string ibm = (dir / "ibm").string();
  const std::string ms = (dir / "ms").string();
  ASSERT_EQ(testing::makeReleaseDirectory(ibm, testing::tableReleases()[7]), "");
  ASSERT_EQ(testing::makeReleaseDirectory(ms, testing::tableReleases()[19]), "");
  const std::string table = (dir / "mine.dat").string();
  const std::string program = std::string(KELMORA_BINARY_DIR) + "/kelmora-record";
  // Each run's status and standard error go to files of its own.
  const std::string script =
      "for k in 0 1 2 3; do\n"
      "  if [ $((k % 2)) -eq 0 ]; then drive=$2; else drive=$3; fi\n"
      "  (\"$0\" --os \"P$k\" --dos-version \"$4\" --add-to \"$1\" \"$drive\" 2>\"err$k\";\n"
      "   echo $? >\"status$k\") &\n"
      "done\n"
      "wait\n";
  struct Adder {
    std::string os;
    bool ibm = true;
  };
  const std::vector<Adder> adders = {{"P0", true}, {"P1", false}, {"P2", true}, {"P3", false}};
  constexpr int kRounds = 5;
  std::vector<std::vector<std::string>> tops;  // each round's two OS names, lines 1 and 2
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string version = "8.1" + std::to_string(round);
    const testing::ProgramRun runs = testing::runProgram(
        "/bin/sh", {"-c", script, program, table, ibm, ms, version}, {}, "", dir);
    ASSERT_EQ(runs.status, 0) << runs.err;
    std::vector<std::string> notices;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(testing::readFile(dir / ("status" + std::to_string(k))), "0\n");
      notices.push_back(testing::readFile(dir / ("err" + std::to_string(k))));
    }
    // The notices each order of the four gives, and the version's records
    // it leaves.
    const auto title = [&](const Adder& adder, int line) {
      return adder.os + " (line " + std::to_string(line) + ": version " + version + ", " +
             (adder.ibm ? "IBMBIO.COM and IBMDOS.COM" : "IO.SYS and MSDOS.SYS") + ")";
    };
    const std::string kept = "; the previous table is kept as " + table + ".bak\n";
    std::vector<int> order = {0, 1, 2, 3};
    std::vector<std::vector<std::string>> matching;
    do {
      std::vector<Adder> places;
      std::vector<std::string> expected(4);
      for (const int k : order) {
        const Adder& adder = adders[static_cast<std::size_t>(k)];
        std::string notice;
        if (places.empty()) {
          notice = "added at the top of " + table +
                   ", line 1: the table had no record of this "
                   "version";
          places.push_back(adder);
        } else if (places[0].ibm == adder.ibm) {
          notice = "replaced " + title(places[0], 1) + " in " + table;
          places[0] = adder;
        } else if (places.size() == 2) {
          notice = "replaced " + title(places[1], 2) + " in " + table;
          places[1] = adder;
        } else {
          notice = "added to " + table + " as line 2, right after " + title(places[0], 1) +
                   ", as its fallback for drives with the other system files";
          places.push_back(adder);
        }
        expected[static_cast<std::size_t>(k)] = "kelmora-record: " + notice + kept;
      }
      if (expected == notices) matching.push_back({places[0].os, places[1].os});
    } while (std::next_permutation(order.begin(), order.end()));
    ASSERT_FALSE(matching.empty())
        << "no order gives these notices:\n"
        << std::accumulate(notices.begin(), notices.end(), std::string());
    tops.insert(tops.begin(), matching.front());
  }
  // The rounds' records on top, the last round's first, and the table as it
  // was below them.
  const std::string after = testing::readFile(table);
  std::size_t at = 0;
  for (std::size_t round = 0; round < tops.size(); ++round) {
    const std::string version = "8.1" + std::to_string(kRounds - round);
    for (const std::string& os : tops[round]) {
      SCOPED_TRACE(os + " " + version);
      EXPECT_EQ(after.compare(at, os.size() + version.size() + 2, os + "," + version + ","), 0);
      at = after.find("\r\n", at) + 2;
    }
  }
  EXPECT_EQ(after.substr(at), original);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{
                              "err0", "err1", "err2", "err3", "ibm", "mine.dat", "mine.dat.bak",
                              "mine.dat.lock", "ms", "status0", "status1", "status2", "status3"}));
}

// An addition run in a child process that is killed with SIGKILL on reaching
// `step`; its exit status.
int killedAt(const std::string& table, AdditionStep step, bool unnamedRefused) {
  const pid_t child = fork();
  if (child == 0) {
    AdditionSeams seams;
    seams.unnamedFilesRefused = unnamedRefused;
    seams.reached = [step](AdditionStep reached) {
      if (reached == step) raise(SIGKILL);
    };
    const RecordValues values = valuesFor("KILLED", 8, 10);
    addToTable(table, values, lineFor(values), seams);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Killed at each step, with unnamed files and without: the table is the old
// one or the new one, whole; nothing is left beside it but the lock file, and
// TABLE.new where the run was killed while that was the name of its file. The
// next addition removes that, and keeps as TABLE.bak the table it read.
TEST_F(AddToTable, ARunKilledAtAnyPointLeavesTheTableWhole) {
  const RecordValues killed = valuesFor("KILLED", 8, 10);
  const std::string added = lineFor(killed) + original;
  struct Case {
    AdditionStep step;
    const char* name;
    bool replaced;     // the table is the new one
    bool backedUp;     // TABLE.bak is the table read
    bool leftUnnamed;  // TABLE.new left with unnamed files
    bool leftNamed;    // TABLE.new left where they are refused
  };
  const std::vector<Case> cases = {
      {AdditionStep::Locked, "locked", false, false, false, false},
      {AdditionStep::Read, "read", false, false, false, false},
      {AdditionStep::BackupWritten, "backup written", false, false, false, true},
      {AdditionStep::BackupNamed, "backup named", false, false, true, true},
      {AdditionStep::NewWritten, "new table written", false, true, false, true},
      {AdditionStep::NewNamed, "new table named", false, true, true, true},
      {AdditionStep::Replaced, "replaced", true, true, false, false},
  };
  const std::string table = (dir / "mine.dat").string();
  for (const bool unnamedRefused : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unnamedRefused ? ", unnamed files refused" : ""));
      fs::remove(table + ".bak");
      std::ofstream(table, std::ios::binary | std::ios::trunc) << original;
      const int status = killedAt(table, c.step, unnamedRefused);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      EXPECT_EQ(testing::readFile(table), c.replaced ? added : original);
      EXPECT_EQ(fs::exists(table + ".bak"), c.backedUp);
      if (c.backedUp) {
        EXPECT_EQ(testing::readFile(table + ".bak"), original);
      }
      std::vector<std::string> left = {"mine.dat"};
      if (c.backedUp) left.push_back("mine.dat.bak");
      left.push_back("mine.dat.lock");
      if (unnamedRefused ? c.leftNamed : c.leftUnnamed) left.push_back("mine.dat.new");
      EXPECT_EQ(namesIn(dir), left);

      const std::string before = testing::readFile(table);
      const RecordValues next = valuesFor("NEXT", 8, 20);
      const AdditionOutcome outcome = addToTable(table, next, lineFor(next));
      EXPECT_EQ(outcome.status, 0) << outcome.error;
      EXPECT_EQ(testing::readFile(table), lineFor(next) + before);
      EXPECT_EQ(testing::readFile(table + ".bak"), before);
      EXPECT_EQ(namesIn(dir),
                (std::vector<std::string>{"mine.dat", "mine.dat.bak", "mine.dat.lock"}));
    }
  }
}

// Where the file system refuses unnamed files, each file is written as
// TABLE.new from the start; otherwise it has that name only on its way to
// being renamed.
TEST_F(AddToTable, WithoutUnnamedFilesTheNewFilesAreWrittenAsTableNew) {
  const std::string table = (dir / "mine.dat").string();
  const std::string pending = table + ".new";
  for (const bool unnamedRefused : {false, true}) {
    SCOPED_TRACE(unnamedRefused ? "unnamed files refused" : "unnamed files");
    std::map<AdditionStep, bool> named;
    AdditionSeams seams;
    seams.unnamedFilesRefused = unnamedRefused;
    seams.reached = [&](AdditionStep step) { named[step] = fs::exists(pending); };
    const RecordValues values = valuesFor("FALLBACK", 8, unnamedRefused ? 31 : 30);
    const std::string before = testing::readFile(table);
    const AdditionOutcome outcome = addToTable(table, values, lineFor(values), seams);
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(testing::readFile(table), lineFor(values) + before);
    EXPECT_EQ(testing::readFile(table + ".bak"), before);
    EXPECT_EQ(named, (std::map<AdditionStep, bool>{{AdditionStep::Locked, false},
                                                   {AdditionStep::Read, false},
                                                   {AdditionStep::BackupWritten, unnamedRefused},
                                                   {AdditionStep::BackupNamed, true},
                                                   {AdditionStep::NewWritten, unnamedRefused},
                                                   {AdditionStep::NewNamed, true},
                                                   {AdditionStep::Replaced, false}}));
    EXPECT_EQ(fs::status(table).permissions(), fs::perms(0640));
  }
}

// A run that holds the lock holds every other run up until it ends, however
// it ends; the one that waited then reads the table as it is and lands.
TEST_F(AddToTable, ARunWaitsForTheLockOfAKilledRun) {
  const std::string table = (dir / "mine.dat").string();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    AdditionSeams seams;
    seams.reached = [&ready](AdditionStep step) {
      if (step != AdditionStep::Read) return;
      if (::write(ready[1], "r", 1) != 1) _exit(1);
      pause();
    };
    const RecordValues values = valuesFor("HOLDER", 8, 40);
    addToTable(table, values, lineFor(values), seams);
    _exit(0);
  }
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  const std::string drive = restampedDrive(testing::tableReleases()[7]);
  std::atomic<bool> done{false};
  testing::ProgramRun waited;
  std::thread waiter([&] {
    waited = run("kelmora-record", {"--dos-version=3.40", "--add-to", table, "A:"},
                 {{"KELMORA_DRIVE_A", drive}});
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the run went on while another held the lock";
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  waiter.join();
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.err.rfind("kelmora-record: added at the top of " + table + ", line 1", 0), 0u)
      << waited.err;
  EXPECT_EQ(testing::readFile(table).rfind("PC-DOS,3.40,", 0), 0u);
  EXPECT_EQ(testing::readFile(table).substr(testing::readFile(table).find("\r\n") + 2), original);
  EXPECT_EQ(testing::readFile(table + ".bak"), original);
  EXPECT_EQ(namesIn(dir),
            (std::vector<std::string>{"drive", "mine.dat", "mine.dat.bak", "mine.dat.lock"}));
}

}  // namespace
}  // namespace kelmora::recorder
