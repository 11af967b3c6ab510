// SPDX-License-Identifier: GPL-3.0-or-later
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
  EXPECT_EQ(comparison.mismatchingStamps, 3);
  EXPECT_EQ(comparison.matchingValues, 2);
  EXPECT_EQ(comparison.skippedValues, 3);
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
      {"equal sizes and stamps: the earlier record",
       kMsDos330 + kMsDos321 + kEndMarker,
       {{"COMMAND.COM", 25308, "01/01/90", "00:00:00"}, {"IO.SYS", 16186, "01/01/90", "00:00:00"}},
       "",
       0x1E03},
      // MS-DOS 3.21's COMMAND.COM and IO.SYS stamps, MS-DOS 3.30's sizes for
      // the two files: equal sizes, and 3.21 has fewer stamps that differ.
      {"equal sizes: the fewer mismatching stamps",
       kMsDos330 + kMsDos321 + kEndMarker,
       {{"COMMAND.COM", 25308, "05/01/87", "00:00:02"},
        {"IO.SYS", 16186, "05/01/87", "00:00:02"},
        {"MSDOS.SYS", 1, "05/01/87", "00:00:02"}},
       "",
       0x1503},
      {"no size of any record matches",
       kMsDos330 + kMsDos321 + kEndMarker,
       {{"IO.SYS", 1, "01/01/90", "00:00:00"}},
       "",
       std::nullopt},
      {"no system file A of any record", kPcDos330 + kEndMarker, kMsDos330Files, "", std::nullopt},
      {"the drive the tail names", kPcDos330 + kMsDos330 + kEndMarker, kMsDos330Files,
       " b:", std::nullopt},
      {"version 5.2 answered as the check builds it",
       "PC-DOS,5.2,25307,01/01/90,12:00:00,2,01/01/90,12:00:00,3,01/01/90,12:00:00,6,IBMBIO.COM,"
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
       "X,3.30,1,a,b,2,c,d,3,e,f,6,NONE.SYS,NONE.SYS\r\nEND,99,1,,,22100,,,3,,,6,IBMBIO.COM,"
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
    EXPECT_EQ(versionFromDrive().answer, c.answer);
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

// A table of many buffers: records that fit no size, some of them quoted,
// then a version's first record that lies across the end of the first
// buffer and the record after it, which the check uses on this drive.
TEST_F(Identification, VersionIsTakenFromATableOfManyBuffers) {
  const std::string rest = ",4.00,1,a,b,2,c,d,3,e,f,6,IBMBIO.COM,IBMDOS.COM\r\n";
  const std::size_t firstRecordAt = 32768 - 40;  // 40 bytes before the first 32 KiB end
  std::string table;
  for (int i = 0; table.size() + 2 * (rest.size() + 8) < firstRecordAt; ++i) {
    table += (i % 50 == 7 ? "\"Q,uoted\"" : "F") + rest;
  }
  table += std::string(firstRecordAt - table.size() - rest.size(), 'P') + rest;
  table += kPcDos330 + kMsDos330;
  for (int i = 0; i < 100; ++i) table += "F" + rest;
  table += kEndMarker;
  const DriveCase c{"many buffers", table, kMsDos330Files, "", 0x1E03};
  addDrive(fake, c);
  const DriveVersion version = versionFromDrive();
  EXPECT_EQ(version.answer, c.answer);
  EXPECT_EQ(version.kind, CandidateKind::Fallback);
  EXPECT_EQ(version.record.osName, "MS-DOS");
  EXPECT_TRUE(version.comparison.full());
  EXPECT_EQ(fake.openHandles(), 0);
  expectTheCheckUsesThePredictedRecords(c, {});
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

// A record's line reads back through the check's reader as the same record,
// texts that need quotes and numbers written oddly included.
TEST_F(Identification, RecordLineReadsBackFieldForField) {
  const std::string table =
      "\"DR-DOS 5.0, June\",3.31,32496,06/15/90,05:00:00,17387,06/15/90,05:00:00,40082,06/15/90,"
      "05:00:00,89965,IBMBIO.COM,IBMDOS.COM\r\n"
      "\"\nled by a line feed\",5.2, -5 ,,,99999999999,\"a,b\",x y,7,c,d,0,\"A,B.SYS\",\"\"\r\n"
      "plain \"quoted\" words,3.3,1,\n2\r\n3,4,5,6,7,8,9,10,11,S.SYS\r\n" +
      kEndMarker;
  fake.addFile("KELMORA.DAT", table);
  const TableReading original = readTable(kTableName, kCheckOpenMode);
  ASSERT_EQ(original.records.size(), 3u);
  for (const KnownRecord& record : original.records) {
    SCOPED_TRACE(record.osName);
    const std::string line = recordLine(record, *checker::versionAnswer(record.version));
    fake.addFile("KELMORA.DAT", line + kEndMarker);
    const TableReading again = readTable(kTableName, kCheckOpenMode);
    ASSERT_EQ(again.records.size(), 1u) << line;
    const KnownRecord& read = again.records[0];
    EXPECT_EQ(read.osName, record.osName);
    EXPECT_EQ(read.version, record.version);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(read.files[i].name, record.files[i].name);
      EXPECT_EQ(read.files[i].size, record.files[i].size);
      EXPECT_EQ(read.files[i].date, record.files[i].date);
      EXPECT_EQ(read.files[i].time, record.files[i].time);
    }
    EXPECT_EQ(read.totalSize, record.totalSize);
  }
}

// The catalogue's builds are candidates after the table's records: the one
// that fits best wins, its record is to be put before the table, and the
// check given the two then uses that build.
TEST_F(Identification, CatalogueBuildThatFitsBestIsPutBeforeTheTable) {
  const std::string drDos6 =
      "DR-DOS 6.0 (Aug 1991),3.31,50456,08/23/91,06:00:00,24442,08/23/91,06:00:00,39239,"
      "08/23/91,06:00:00,114137,IBMBIO.COM,IBMDOS.COM\r\n";
  const std::vector<DiskFile> drDos6Files = {{"COMMAND.COM", 50456, "08/23/91", "06:00:00"},
                                             {"IBMBIO.COM", 24442, "08/23/91", "06:00:00"},
                                             {"IBMDOS.COM", 39239, "08/23/91", "06:00:00"}};
  const std::string compaq331 =
      "COMPAQ-DOS,3.31,25332,10/03/88,12:00:00,23591,10/03/88,12:00:00,30648,10/03/88,12:00:00,"
      "79571,IBMBIO.COM,IBMDOS.COM\r\n";
  struct Case {
    const char* name;
    std::string table;
    std::string catalogue;
    std::vector<DiskFile> files;
    std::optional<std::uint16_t> answer;
    std::string build;  // the build put before the table, or none
  };
  const std::vector<Case> cases = {
      {"more sizes than the table's record", compaq331 + kEndMarker,
       kPcDos330 + drDos6 + kEndMarker, drDos6Files, 0x1F03, drDos6},
      {"a table record that fits as well", kPcDos330 + kEndMarker, kPcDos330 + kEndMarker,
       kPcDos330Files, 0x1E03, ""},
      {"a build whose system file A is not found", compaq331 + kEndMarker,
       "MS-DOS 3.30,3.30,25307,03/17/87,12:00:00,22100,03/18/87,12:00:00,30159,03/17/87,"
       "12:00:00,77566,IO.SYS,IBMDOS.COM\r\n" +
           kEndMarker,
       kPcDos330Files, std::nullopt, ""},
      {"a build of a version no DOS reports", kPcDos330 + kEndMarker,
       "X,5.02" + drDos6.substr(drDos6.find(",50456")) + kEndMarker, drDos6Files, std::nullopt, ""},
      {"no table to put it before", "", drDos6 + kEndMarker, drDos6Files, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform local;
    const kelmora::testing::BoundPlatform bound(local);
    runtime::initRuntime(0);
    if (!c.table.empty()) local.addFile("KELMORA.DAT", c.table);
    local.addFile("BUILDS.DAT", c.catalogue);
    for (const DiskFile& file : c.files) {
      local.addEntry(
          "", FakeEntry{file.name, 0x27, packedTime(file.time), packedDate(file.date), file.size});
    }
    const DriveVersion version = versionFromDrive();
    EXPECT_EQ(version.answer, c.answer);
    EXPECT_EQ(version.tablePrefix, c.build);
    EXPECT_EQ(version.kind == CandidateKind::CatalogueBuild, !c.build.empty());
    EXPECT_EQ(local.openHandles(), 0);
    if (!version.answer) continue;

    local.addFile("KELMORA.DAT", version.tablePrefix + c.table);
    local.setVersion(*version.answer);
    checker::CheckProgress progress;
    try {
      checker::runChecker(progress);
    } catch (const platform::ProcessExit&) {
    }
    EXPECT_EQ(progress.end, checker::CheckEnd::AllClear);
    EXPECT_EQ(progress.recordsRead, 1u);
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
  const std::string values =
      "\tsame\t25307\t25307\tsame\t03/17/87\t03/17/87\tsame\t12:00:00\t12:00:00"
      "\tsame\t22100\t22100\tsame\t03/18/87\t03/18/87\tsame\t12:00:00\t12:00:00"
      "\tsame\t30159\t30159\tsame\t03/17/87\t03/17/87\tsame\t12:00:00\t12:00:00\n";
  EXPECT_EQ(tsvLines("A:", report), "A:\tmatch\tKELMORA.DAT\tPC-DOS\t3.3" + values +
                                        "A:\tmatch\tBUILDS.DAT\tPC-DOS\t3.3" + values);
}

// A value not compared is shown so in both forms and counts as no match; a
// missing file shows nothing found, and its values are missing.
TEST_F(Identification, SkippedValuesAreShownAndNeverCountAsMatches) {
  Tables tables;
  fake.addFile("KELMORA.DAT",
               "X,3.3,25307,03/17/87,00:00:00,22100,00/00/00,00:00:00,30159,03/17/87,12:00:00,"
               "77566,IBMBIO.COM,IBMDOS.COM\r\n"
               "Y,3.3,25307,03/17/87,00:00:00,22100,00/00/00,00:00:00,30159,03/17/87,12:00:00,"
               "77566,IBMBIO.COM,GONE.SYS\r\n" +
                   kEndMarker);
  addFiles(kPcDos330Files);
  tables.table = readTable(kTableName, kReadOnlyOpenMode);
  const DriveReport report = identifyDrive(tables, "");
  ASSERT_EQ(report.matches.size(), 1u);
  EXPECT_EQ(report.matches[0].comparison.matchingValues, 6);
  EXPECT_EQ(report.matches[0].comparison.skippedValues, 3);
  EXPECT_EQ(textReport("A:", report),
            "A: X, version 3.3, in KELMORA.DAT: every value compared matches (3 not compared); the "
            "check uses this record for version 3.3 on this drive\n");
  EXPECT_EQ(tsvLines("A:", report),
            "A:\tmatch\tKELMORA.DAT\tX\t3.3"
            "\tsame\t25307\t25307\tsame\t03/17/87\t03/17/87\tskipped\t12:00:00\t00:00:00"
            "\tsame\t22100\t22100\tskipped\t03/18/87\t00/00/00\tskipped\t12:00:00\t00:00:00"
            "\tsame\t30159\t30159\tsame\t03/17/87\t03/17/87\tsame\t12:00:00\t12:00:00\n");

  // Without the first record, the second is the nearest: its missing file
  // matches nothing.
  tables.table.records.erase(tables.table.records.begin());
  const DriveReport nearest = identifyDrive(tables, "");
  ASSERT_EQ(nearest.nearest.size(), 1u);
  EXPECT_EQ(nearest.nearest[0].comparison.mismatchingStamps, 2);
  EXPECT_EQ(textReport("A:", nearest),
            "A: the files match no known genuine build: a possible sign of tampering, or a build "
            "not yet in the tables\n"
            "  nearest:\n"
            "  Y, version 3.3, in KELMORA.DAT: 3 of 9 values match, 3 not compared\n"
            "    COMMAND.COM: as listed; time not compared\n"
            "    IBMBIO.COM: as listed; date not compared; time not compared\n"
            "    GONE.SYS: not found\n");
  EXPECT_EQ(tsvLines("A:", nearest),
            "A:\tnear\tKELMORA.DAT\tY\t3.3"
            "\tsame\t25307\t25307\tsame\t03/17/87\t03/17/87\tskipped\t12:00:00\t00:00:00"
            "\tsame\t22100\t22100\tskipped\t03/18/87\t00/00/00\tskipped\t12:00:00\t00:00:00"
            "\tmissing\t\t30159\tmissing\t\t03/17/87\tmissing\t\t12:00:00\n");
}

// Ranked by sizes, then by fewer mismatching stamps: a record whose stamps
// are not compared ranks above one with a stamp that differs, though fewer
// of its values are the same.
TEST_F(Identification, NearestRecordsAreRankedBySizesThenMismatchingStamps) {
  Tables tables;
  fake.addFile("KELMORA.DAT",
               "STAMPED,3.3,1,03/17/87,12:00:00,22100,03/18/87,12:00:00,30159,01/01/80,12:00:00,0,"
               "IBMBIO.COM,IBMDOS.COM\r\n"
               "PLACEHOLDERS,3.3,1,03/17/87,00:00:00,22100,00/00/00,00:00:00,30159,03/17/87,"
               "12:00:00,0,IBMBIO.COM,IBMDOS.COM\r\n" +
                   kEndMarker);
  addFiles(kPcDos330Files);
  tables.table = readTable(kTableName, kReadOnlyOpenMode);
  const DriveReport report = identifyDrive(tables, "");
  ASSERT_EQ(report.nearest.size(), 2u);
  EXPECT_EQ(report.nearest[0].record->osName, "PLACEHOLDERS");
  EXPECT_EQ(report.nearest[0].comparison.matchingValues, 5);
  EXPECT_EQ(report.nearest[1].record->osName, "STAMPED");
  EXPECT_EQ(report.nearest[1].comparison.matchingValues, 7);
}

// Names from a table and the drive keep their UTF-8; control bytes, C1
// controls and bytes that are no UTF-8 are escaped, tabs in TSV too, where a
// backslash is doubled so that each field reads back.
TEST_F(Identification, NamesKeepTheirUtf8AndNeverReachTheOutputAsControlCodes) {
  struct Case {
    const char* name;
    std::string osName;
    std::string drive;
    std::string text;  // the line's start, up to the record's title
    std::string tsv;   // the line's start, up to the version
  };
  const std::vector<Case> cases = {
      {"UTF-8", "Ma\u00efs-DOS \u2603", "D\u00e9mo \u00e9.img",
       "D\u00e9mo \u00e9.img: Ma\u00efs-DOS \u2603, version 3.3",
       "D\u00e9mo \u00e9.img\tmatch\tKELMORA.DAT\tMa\u00efs-DOS \u2603\t3.3"},
      {"escape and tab", "\x1B[2J\tOS", "a\x1b]0;x\a.img", "a\\x1b]0;x\\x07.img: \\x1b[2J\tOS",
       "a\\x1b]0;x\\x07.img\tmatch\tKELMORA.DAT\t\\x1b[2J\\tOS\t3.3"},
      {"a C1 control and bytes that are no UTF-8",
       "\xC2\x9B"
       "31m\xE9t\xC3",
       "\xFF.img", "\\xff.img: \\xc2\\x9b31m\\xe9t\\xc3",
       "\\xff.img\tmatch\tKELMORA.DAT\t\\xc2\\x9b31m\\xe9t\\xc3"},
      {"a backslash", "A\\B", "C:\\x.img", "C:\\x.img: A\\B",
       "C:\\\\x.img\tmatch\tKELMORA.DAT\tA\\\\B\t3.3"},
  };
  addFiles(kPcDos330Files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables tables;
    fake.addFile("KELMORA.DAT", c.osName + kPcDos330.substr(kPcDos330.find(",3.30")) + kEndMarker);
    tables.table = readTable(kTableName, kReadOnlyOpenMode);
    const DriveReport report = identifyDrive(tables, "");
    ASSERT_EQ(report.matches.size(), 1u);
    EXPECT_EQ(textReport(c.drive, report).substr(0, c.text.size()), c.text);
    EXPECT_EQ(tsvLines(c.drive, report).substr(0, c.tsv.size()), c.tsv);
  }
}

}  // namespace
}  // namespace kelmora::identify
