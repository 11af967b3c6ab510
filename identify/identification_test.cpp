// Identification on the fake platform: reading tables as the check does,
// comparing by its rules, the record it would use per version, the version
// answer, and the nearest records when nothing matches.
#include "identify/identification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "checker/check_rules.h"
#include "checker/checker.h"
#include "checker/outcome.h"
#include "identify/drive_version.h"
#include "identify/known_records.h"
#include "identify/report.h"
#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::identify {
namespace {

using testing::FakeEntry;
using testing::FakePlatform;

// Three-file records in the table's line form.
const std::string kPcDos330 =
    "PC-DOS,3.30,25307,03/17/87,12:00:00,22100,03/18/87,12:00:00,30159,03/17/87,12:00:00,77566,"
    "IBMBIO.COM,IBMDOS.COM\r\n";
const std::string kMsDos330 =
    "MS-DOS,3.30,25308,02/02/88,00:00:02,22398,02/02/88,00:00:02,30128,02/02/88,00:00:02,77834,"
    "IO.SYS,MSDOS.SYS\r\n";
const std::string kMsDos321 =
    "MS-DOS,3.21,23612,05/01/87,00:00:02,16186,05/01/87,00:00:02,28480,05/01/87,00:00:02,68278,"
    "IO.SYS,MSDOS.SYS\r\n";
const std::string kEndMarker = "END,99,0,,,0,,,0,,,0,,\r\n";

std::uint16_t packedDate(const std::string& date) {
  int month = 0, day = 0, year = 0;
  std::sscanf(date.c_str(), "%d/%d/%d", &month, &day, &year);
  return static_cast<std::uint16_t>(((year + 1900 - 1980) << 9) | (month << 5) | day);
}

std::uint16_t packedTime(const std::string& time) {
  int hour = 0, minute = 0, second = 0;
  std::sscanf(time.c_str(), "%d:%d:%d", &hour, &minute, &second);
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

struct DiskFile {
  std::string name;
  std::uint32_t size = 0;
  std::string date;
  std::string time;
};

const std::vector<DiskFile> kPcDos330Files = {{"COMMAND.COM", 25307, "03/17/87", "12:00:00"},
                                              {"IBMBIO.COM", 22100, "03/18/87", "12:00:00"},
                                              {"IBMDOS.COM", 30159, "03/17/87", "12:00:00"}};
const std::vector<DiskFile> kMsDos330Files = {{"COMMAND.COM", 25308, "02/02/88", "00:00:02"},
                                              {"IO.SYS", 22398, "02/02/88", "00:00:02"},
                                              {"MSDOS.SYS", 30128, "02/02/88", "00:00:02"}};

class Identification : public kelmora::testing::RuntimeTest {
 protected:
  Identification() : RuntimeTest(runtime::Heap::kProgramCapacity) {}
  void SetUp() override { runtime::initRuntime(0); }
  void addFiles(const std::vector<DiskFile>& files, const std::string& directory = "") {
    for (const DiskFile& file : files) {
      fake.addEntry(directory, FakeEntry{file.name, 0x27, packedTime(file.time),
                                         packedDate(file.date), file.size});
    }
  }
};

TEST_F(Identification, TableIsReadUpToTheEndMarkerOrTheFirstRecordThatCannotBeRead) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t records;
    bool ended = false;
  };
  const std::vector<Case> cases = {
      {"ended by the end marker", kPcDos330 + kMsDos330 + kEndMarker + kMsDos321, 2, true},
      {"cut inside the second record", kPcDos330 + kMsDos330.substr(0, 40), 1},
      {"a 1Ah byte before the second record", kPcDos330 + "\x1A" + kMsDos330 + kEndMarker, 1},
      // LF-only line ends are misread as the check misreads them: the last
      // name runs on into the end marker, which is never seen.
      {"LF line ends", "PC-DOS,3.30,1,a,b,2,c,d,3,e,f,6,X.COM,Y.COM\nEND,99,0,,,0,,,0,,,0,,\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.addFile("KELMORA.DAT", c.bytes);
    const TableReading reading = readTable(kTableName, kCheckOpenMode);
    EXPECT_TRUE(reading.opened);
    EXPECT_EQ(reading.records.size(), c.records);
    EXPECT_EQ(reading.ended, c.ended);
    EXPECT_FALSE(runtime::handlerArmed(0));
    EXPECT_FALSE(runtime::handlerArmed(1));
  }
  EXPECT_EQ(fake.openHandles(), 0);
}

TEST_F(Identification, ReadOnlyTableFailsTheChecksOpenButReadsForIdentification) {
  fake.addFile("KELMORA.DAT", kPcDos330 + kEndMarker, true);
  EXPECT_FALSE(readTable(kTableName, kCheckOpenMode).opened);
  const TableReading reading = readTable(kTableName, kReadOnlyOpenMode);
  ASSERT_EQ(reading.records.size(), 1u);
  EXPECT_EQ(reading.records[0].osName, "PC-DOS");
  EXPECT_EQ(reading.records[0].files[1].name, "IBMBIO.COM");
  EXPECT_EQ(reading.records[0].files[2].time, "12:00:00");
  EXPECT_FALSE(readTable(kCatalogueName, kReadOnlyOpenMode).opened);
}

TEST_F(Identification, ComparisonFollowsTheChecksRules) {
  // Every stamp of the record is a placeholder; the drive's stamps differ.
  fake.addFile("KELMORA.DAT",
               "X,3.3,10,00/00/00,00:00:00,20,00/00/00,00:00:00,30,00/00/00,00:00:00,60,A.SYS,"
               "B.SYS\r\n" +
                   kEndMarker);
  addFiles({{"COMMAND.COM", 10, "01/02/88", "10:00:00"},
            {"A.SYS", 21, "01/02/88", "10:00:00"},
            {"B.SYS", 30, "01/02/88", "10:00:00"}});
  const TableReading reading = readTable(kTableName, kCheckOpenMode);
  ASSERT_EQ(reading.records.size(), 1u);
  DriveFiles files("");
  const Comparison comparison = compare(reading.records[0], files);
  // COMMAND.COM's date and system file B's stamps are always compared.
  EXPECT_EQ(comparison.files[0].date, Verdict::Differs);
  EXPECT_EQ(comparison.files[0].time, Verdict::Skipped);
  EXPECT_EQ(comparison.files[1].size, Verdict::Differs);
  EXPECT_EQ(comparison.files[1].date, Verdict::Skipped);
  EXPECT_EQ(comparison.files[1].time, Verdict::Skipped);
  EXPECT_EQ(comparison.files[2].date, Verdict::Differs);
  EXPECT_EQ(comparison.files[2].time, Verdict::Differs);
  EXPECT_EQ(comparison.matchingSizes, 2);
  EXPECT_EQ(comparison.matchingValues, 5);
  EXPECT_FALSE(comparison.full());
}

// A drive, a table and a command tail, and the version identification takes
// from that drive.
struct DriveCase {
  const char* name;
  std::string table;
  std::vector<DiskFile> files;
  std::string tail;
  std::optional<std::uint16_t> answer;
};

std::string bundledTable() {
  std::ifstream file(std::string(KELMORA_SOURCE_DIR) + "/KELMORA.DAT", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::vector<DriveCase> driveCases() {
  std::vector<DiskFile> longerShell = kMsDos330Files;
  longerShell[0].size += 1;
  const std::vector<DiskFile> pcDos502Files = {{"COMMAND.COM", 47990, "09/01/92", "12:00:00"},
                                               {"IBMBIO.COM", 33718, "09/01/92", "12:00:00"},
                                               {"IBMDOS.COM", 37362, "09/01/92", "12:00:00"}};
  return {
      // 3.21's fallback on a PC-DOS drive is the PC-DOS 3.30 record; reached
      // as 3.30's first record it wins.
      {"PC-DOS 3.30 not answered 3.21", kMsDos321 + kPcDos330 + kMsDos330 + kEndMarker,
       kPcDos330Files, "", 0x1E03},
      {"MS-DOS 3.30 through the fallback", kPcDos330 + kMsDos330 + kEndMarker, kMsDos330Files, "",
       0x1E03},
      {"most matching sizes", kMsDos321 + kMsDos330 + kEndMarker, longerShell, "", 0x1E03},
      {"equal sizes: the earlier record",
       kMsDos330 + kMsDos321 + kEndMarker,
       {{"IO.SYS", 1, "01/01/90", "00:00:00"}},
       "",
       0x1E03},
      {"no system file A of any record", kPcDos330 + kEndMarker, kMsDos330Files, "", std::nullopt},
      {"the drive the tail names", kPcDos330 + kMsDos330 + kEndMarker, kMsDos330Files,
       " b:", std::nullopt},
      {"version 5.2 answered as the check builds it",
       "PC-DOS,5.2,1,01/01/90,12:00:00,2,01/01/90,12:00:00,3,01/01/90,12:00:00,6,IBMBIO.COM,"
       "IBMDOS.COM\r\n" +
           kEndMarker,
       kPcDos330Files, "", 0x1405},
      // No DOS reports 5.02 (PC DOS 5.02 reports 5.2): the record is passed
      // over, and the bundled record for 5.2 is the one that fits.
      {"a version no DOS can report, before the bundled records",
       "PC-DOS,5.02,47990,09/01/92,12:00:00,33718,09/01/92,12:00:00,37362,09/01/92,12:00:00,"
       "119070,IBMBIO.COM,IBMDOS.COM\r\n" +
           bundledTable(),
       pcDos502Files, "", 0x1405},
      {"a version of ninety-odd digits, before the bundled records",
       "PC-DOS," + std::string(95, '3') + kPcDos330.substr(kPcDos330.find(",25307")) +
           bundledTable(),
       kPcDos330Files, "", 0x1E03},
      // The record after a version's first is read whatever it is, the end
      // marker too.
      {"the end marker as a fallback",
       "X,3.30,1,a,b,2,c,d,3,e,f,6,NONE.SYS,NONE.SYS\r\nEND,99,1,,,2,,,3,,,6,IBMBIO.COM,"
       "IBMDOS.COM\r\n",
       kPcDos330Files, "", 0x1E03},
      {"a table cut after the record in use", kPcDos330 + kMsDos330.substr(0, 40), kPcDos330Files,
       "", 0x1E03},
      {"a 1Ah byte where the fallback would be", kPcDos330 + "\x1A" + kMsDos330 + kEndMarker,
       kMsDos330Files, "", std::nullopt},
  };
}

void addDrive(FakePlatform& platform, const DriveCase& c) {
  platform.addFile("KELMORA.DAT", c.table);
  platform.setCommandTailBytes(c.tail);
  for (const DiskFile& file : c.files) {
    platform.addEntry(
        "", FakeEntry{file.name, 0x27, packedTime(file.time), packedDate(file.date), file.size});
  }
}

TEST_F(Identification, VersionTakenFromTheDriveIsTheBestRecordTheCheckWouldUse) {
  for (const DriveCase& c : driveCases()) {
    SCOPED_TRACE(c.name);
    FakePlatform local;
    const kelmora::testing::BoundPlatform bound(local);
    runtime::initRuntime(0);
    addDrive(local, c);
    EXPECT_EQ(versionFromDrive(), c.answer);
    EXPECT_EQ(local.openHandles(), 0);
  }
}

// Runs the check for the version on the drive and tells which record it used
// (its place in the table), or none when it ended unchecked.
std::optional<std::size_t> recordTheCheckUses(const DriveCase& c, double version) {
  FakePlatform local;
  addDrive(local, c);
  local.setVersion(*checker::versionAnswer(version));
  const kelmora::testing::BoundPlatform bound(local);
  checker::CheckProgress progress;
  try {
    checker::runChecker(progress);
  } catch (const platform::ProcessExit&) {
  }
  if (progress.end != checker::CheckEnd::AllClear && progress.end != checker::CheckEnd::Danger) {
    return std::nullopt;
  }
  return progress.recordsRead - 1;
}

// Runs the check on the drive for each version of the table and each of
// `versions`, and expects it to use the record that identification says it
// would use for that version there, or to end unchecked where identification
// finds none.
void expectTheCheckUsesThePredictedRecords(const DriveCase& c, std::vector<double> versions) {
  std::vector<checker::RecordUse> predicted;
  {
    FakePlatform local;
    const kelmora::testing::BoundPlatform bound(local);
    runtime::initRuntime(0);
    addDrive(local, c);
    const TableReading table = readTable(kTableName, kCheckOpenMode);
    DriveFiles files(checker::driveTextOfCommandTail());
    predicted = checkChoices(table, files);
    for (const KnownRecord& record : table.records) {
      if (checker::versionAnswer(record.version)) versions.push_back(record.version);
    }
  }
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  for (const double version : versions) {
    SCOPED_TRACE(version);
    std::optional<std::size_t> expected;
    for (const checker::RecordUse& use : predicted) {
      if (use.version == version) expected = use.index;
    }
    EXPECT_EQ(recordTheCheckUses(c, version), expected);
  }
}

TEST_F(Identification, TheCheckUsesTheRecordIdentificationPredicts) {
  for (const DriveCase& c : driveCases()) {
    SCOPED_TRACE(c.name);
    expectTheCheckUsesThePredictedRecords(c, {7.1});  // 7.10 is in none of the tables
  }
}

// The same agreement on many small random tables made of the pieces where the
// rules have their edges: repeated versions, versions no DOS reports, a
// quoted version (read as 0), an end marker in the middle or missing, names
// that are found, not found, in other case or behind a blank.
TEST_F(Identification, TheCheckUsesThePredictedRecordOnRandomTables) {
  const std::vector<std::string> versions = {"3.3",  "3.30",    "3.31", "4.00",
                                             "5.02", "\"3.3\"", "99"};
  const std::vector<std::string> names = {"IBMBIO.COM", "IO.SYS",     "NONE.SYS",
                                          "",           "ibmbio.com", " IO.SYS"};
  std::mt19937 random(19);
  const auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  std::vector<DiskFile> drive = kPcDos330Files;
  drive.push_back(kMsDos330Files[1]);
  for (int round = 0; round < 300; ++round) {
    DriveCase c{"random", "", drive, "", std::nullopt};
    const int records = std::uniform_int_distribution<int>(1, 6)(random);
    for (int i = 0; i < records; ++i) {
      c.table += "R" + std::to_string(i) + "," + pick(versions) +
                 ",25307,03/17/87,12:00:00,22100,03/18/87,12:00:00,30159,03/17/87,12:00:00,77566," +
                 pick(names) + ",IBMDOS.COM\r\n";
    }
    if (random() % 4 != 0) c.table += "END,99,0,,,0,,,0,,,0,," + pick(names) + ",\r\n";
    SCOPED_TRACE(c.table);
    expectTheCheckUsesThePredictedRecords(c, {3.3, 3.31, 4.0, 0.0});
  }
}

TEST_F(Identification, DriveMatchingNothingGetsTheThreeNearestSizesFirst) {
  Tables tables;
  fake.addFile("KELMORA.DAT", kPcDos330 + kMsDos330 + kMsDos321 + kEndMarker);
  // The catalogue record has the drive's stamps but none of its sizes.
  fake.addFile("BUILDS.DAT",
               "PC-DOS 3.30 (other),3.30,1,03/17/87,12:00:00,2,03/18/87,12:00:00,3,03/17/87,"
               "12:00:00,6,IBMBIO.COM,IBMDOS.COM\r\n" +
                   kEndMarker);
  std::vector<DiskFile> changed = kPcDos330Files;
  changed[2].size += 1;
  addFiles(changed);
  tables.table = readTable(kTableName, kReadOnlyOpenMode);
  tables.catalogue = readTable(kCatalogueName, kReadOnlyOpenMode);
  const DriveReport report = identifyDrive(tables, "");
  EXPECT_TRUE(report.matches.empty());
  ASSERT_EQ(report.nearest.size(), 3u);
  EXPECT_EQ(report.nearest[0].record->osName, "PC-DOS");
  EXPECT_EQ(report.nearest[0].comparison.matchingValues, 8);
  EXPECT_EQ(report.nearest[1].source, Source::Catalogue);
  EXPECT_EQ(report.nearest[1].comparison.matchingSizes, 0);
  EXPECT_EQ(report.nearest[1].comparison.matchingValues, 6);
  EXPECT_EQ(textReport("A:", report),
            "A: the files match no known genuine build: a possible sign of tampering, or a build "
            "not yet in the tables\n"
            "  nearest:\n"
            "  PC-DOS, version 3.3, in KELMORA.DAT: 8 of 9 values match\n"
            "    COMMAND.COM: as listed\n"
            "    IBMBIO.COM: as listed\n"
            "    IBMDOS.COM: size 30160, listed 30159\n"
            "  PC-DOS 3.30 (other), version 3.3, in the catalogue BUILDS.DAT: 6 of 9 values match\n"
            "    COMMAND.COM: size 25307, listed 1\n"
            "    IBMBIO.COM: size 22100, listed 2\n"
            "    IBMDOS.COM: size 30160, listed 3\n"
            "  MS-DOS, version 3.3, in KELMORA.DAT: 0 of 9 values match\n"
            "    COMMAND.COM: size 25307, listed 25308; date 03/17/87, listed 02/02/88; time "
            "12:00:00, listed 00:00:02\n"
            "    IO.SYS: not found\n"
            "    MSDOS.SYS: not found\n");
}

TEST_F(Identification, FullMatchesNameTheirSourceAndTheChecksUse) {
  Tables tables;
  // 3.21's first record has IO.SYS, absent here, so its fallback is PC-DOS
  // 3.30; the record is still named as 3.30's own first record.
  fake.addFile("KELMORA.DAT", kMsDos321 + kPcDos330 + kMsDos330 + kEndMarker);
  fake.addFile("BUILDS.DAT", kPcDos330 + kEndMarker);
  addFiles(kPcDos330Files);
  tables.table = readTable(kTableName, kReadOnlyOpenMode);
  tables.catalogue = readTable(kCatalogueName, kReadOnlyOpenMode);
  const DriveReport report = identifyDrive(tables, "");
  ASSERT_EQ(report.matches.size(), 2u);
  EXPECT_EQ(textReport("A:", report),
            "A: PC-DOS, version 3.3, in KELMORA.DAT: every value matches; the check uses this "
            "record for version 3.3 on this drive\n"
            "A: PC-DOS, version 3.3, in the catalogue BUILDS.DAT: every value matches\n");
  EXPECT_EQ(tsvLines("A:", report),
            "A:\tmatch\tKELMORA.DAT\tPC-DOS\t3.3\tsame\tsame\tsame\tsame\tsame\tsame\tsame\tsame\t"
            "same\n"
            "A:\tmatch\tBUILDS.DAT\tPC-DOS\t3.3\tsame\tsame\tsame\tsame\tsame\tsame\tsame\tsame\t"
            "same\n");
}

TEST_F(Identification, NamesFromATableNeverReachTheOutputAsControlCodes) {
  Tables tables;
  fake.addFile("KELMORA.DAT",
               "\x1B[2J\tOS,3.30,25307,03/17/87,12:00:00,22100,03/18/87,12:00:00,30159,03/17/87,"
               "12:00:00,77566,IBMBIO.COM,IBMDOS.COM\r\n" +
                   kEndMarker);
  addFiles(kPcDos330Files);
  tables.table = readTable(kTableName, kReadOnlyOpenMode);
  const DriveReport report = identifyDrive(tables, "");
  ASSERT_EQ(report.matches.size(), 1u);
  EXPECT_EQ(tsvLines("A:", report).substr(0, 29), "A:\tmatch\tKELMORA.DAT\t?[2J?OS\t");
}

}  // namespace
}  // namespace kelmora::identify
