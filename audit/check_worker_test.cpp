// SPDX-License-Identifier: GPL-3.0-or-later
// The check's worker against kelmora itself: on each test drive, the outcome
// and every cell of the final screen equal what `kelmora PATH` gives, with
// the build and the three files as identification and the search find them.
#include "audit/check_worker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "audit/text_report.h"
#include "testing/dos_releases.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::audit {
namespace {

using testing::ImageFile;

// The macro expands to a string literal that the compiler joins to the file name. Both sides of a
// comparison get this one path, so they judge a drive by the same table.
const std::string kTable = KELMORA_SOURCE_DIR "/KELMORA.DAT";

// The reference points into the list tableReleases() gives, so that list must outlive the call. A
// list without this release throws, and the test fails at once instead of comparing against some
// other release.
const testing::Release& pcDos330() {
  for (const testing::Release& release : testing::tableReleases()) {
    if (release.major == 3 && release.minor == 30 && std::string(release.osName) == "PC-DOS") {
      return release;
    }
  }
  throw std::runtime_error("no PC-DOS 3.30 in the releases");
}

// The attributes of each row as the cells dump writes them.
std::vector<std::string> attributeRows(const std::vector<std::uint16_t>& screen) {
  // Needs at least 2000 cells, as the indexing is unchecked: callers look at the size first,
  // because a failed check leaves the screen empty.
  std::vector<std::string> rows;
  for (std::size_t row = 0; row < 25; ++row) {
    std::string hex;
    for (std::size_t column = 0; column < 80; ++column) {
      char digits[3];
      // The attribute is the cell's high byte: a cell 0x1F41 gives "1F". A 16-bit cell shifted by
      // 8 is at most 255, so two digits and the terminator fit the buffer, and a row comes to 160
      // digits.
      std::snprintf(digits, sizeof digits, "%02X", screen[row * 80 + column] >> 8);
      hex += digits;
    }
    rows.push_back(hex);
  }
  return rows;
}

// kelmora's exit status under KELMORA_STATUS=verdict for each outcome.
int verdictOf(CheckOutcome outcome) {
  // Several outcomes share a status, so equal statuses do not prove equal outcomes: Warning and
  // Danger are both 1. The test therefore checks the outcome by itself as well. The -1 after the
  // switch can equal no exit status, so an outcome without a case fails the comparison.
  switch (outcome) {
    case CheckOutcome::AllClear:
      return 0;
    case CheckOutcome::Warning:
    case CheckOutcome::Danger:
      return 1;
    case CheckOutcome::NoSystemFiles:
    case CheckOutcome::NotChecked:
      return 4;
    case CheckOutcome::Error:
      return 3;
  }
  return -1;
}

// The rows fill this by position, so a field added anywhere but at the end shifts the values of
// every row.
struct DriveCase {
  const char* name;
  std::vector<ImageFile> files;  // the floppy's files
  bool withTable = true;         // false: no table anywhere
  CheckOutcome outcome;
  BuildKind build;
  std::string lastLine;  // the screen's last non-blank row
};

// The list is taken by value, so the caller's stays as it was. `which` is an unchecked index in
// the order releaseFiles gives; only the day changes, leaving size and time to agree with the
// table.
std::vector<ImageFile> withStamp(std::vector<ImageFile> files, std::size_t which, int day) {
  files[which].stamp.day = day;
  return files;
}

TEST(CheckWorker, OutcomeAndScreenEqualKelmorasOnEachTestDrive) {
  const testing::Release& release = pcDos330();
  // The three numbers given to releaseFiles are bytes added to each file in turn. The listed sizes
  // 25307, 22100 and 30159 sum to 77566; {4, 0, 0} lengthens COMMAND.COM to 25311 and the sum to
  // 77570, the two totals in the expected last line.
  const std::vector<DriveCase> cases = {
      {"genuine floppy", testing::releaseFiles(release), true, CheckOutcome::AllClear,
       BuildKind::Match, "06/25/88 19:37 date and timestamp."},
      {"tampered sizes", testing::releaseFiles(release, {4, 0, 0}), true, CheckOutcome::Danger,
       BuildKind::Nearest, "DOS files are 77570  bytes long, they should be 77566 bytes."},
      {"tampered stamps", withStamp(testing::releaseFiles(release), 2, 18), true,
       CheckOutcome::Warning, BuildKind::Nearest, "06/25/88 19:37 date and timestamp."},
      {"no system files",
       {{"README.TXT", 100, {1990, 1, 1, 12, 0, 0}, 0x20}},
       true,
       CheckOutcome::NoSystemFiles,
       BuildKind::Unknown,
       "Use: KELMORA [drive:]"},
      {"no table", testing::releaseFiles(release), false, CheckOutcome::NotChecked,
       BuildKind::Unknown, "information. Aborting to Op-System."},
  };
  for (const DriveCase& row : cases) {
    SCOPED_TRACE(row.name);
    const testing::TempTree temp;
    const std::string image = temp.path("floppy.img");
    // The fixture returns the reason for a failure, so an empty string is success. Without an
    // image nothing below means anything, hence the ASSERT, which also ends the remaining cases.
    ASSERT_EQ(testing::makeFloppyImage(image, row.files), "");
    const std::string empty = temp.directory("empty");

    AuditSettings settings;
    std::map<std::string, std::string> environment = {{"KELMORA_SCREEN", "cells"},
                                                      {"KELMORA_STATUS", "verdict"}};
    // The same table reaches the two sides by different routes: the worker through its settings,
    // the program through its environment. Both must be set together, or the screens would differ
    // for a reason unrelated to the check.
    if (row.withTable) {
      settings.host.dataFile = kTable;
      environment["KELMORA_DAT"] = kTable;
    }
    CheckRun run;
    {
      // Without a table, neither finds one in its current directory.
      const testing::CurrentDirectory inEmpty(empty);
      // The guard lives only for this call; kelmora below is given the same empty directory as an
      // argument instead.
      run = runCheck(image, settings);
    }
    const testing::ProgramRun kelmora =
        testing::runProgram(KELMORA_BINARY_DIR "/kelmora", {image}, environment, "", empty);
    const std::vector<testing::CellsDump> dumps = testing::parseCellsDumps(kelmora.out);
    // Calling back() on an empty vector is undefined, so the test must stop here when kelmora
    // printed no dump; its error output then tells why.
    ASSERT_FALSE(dumps.empty()) << kelmora.err;

    EXPECT_EQ(run.outcome, row.outcome) << outcomeWords(run.outcome);
    EXPECT_EQ(verdictOf(run.outcome), kelmora.status);
    // 80 x 25 cells. This must come before the row helpers, which index the screen without
    // checking.
    ASSERT_EQ(run.screen.size(), 2000u);
    EXPECT_EQ(screenRows(run.screen), testing::rowsFrom(dumps.back(), 0));
    // Text and attributes are compared apart, so a row with the right words in the wrong colour
    // still fails.
    EXPECT_EQ(attributeRows(run.screen), dumps.back().attributes);
    // Equality with kelmora would also hold if both went wrong in the same way; the literal line
    // ties the screen to a known result.
    EXPECT_EQ(screenRows(run.screen).back(), row.lastLine);
    EXPECT_EQ(run.build.kind, row.build);
  }
}

TEST(CheckWorker, TheBuildAndTheFilesAreThoseOnTheDrive) {
  const testing::Release& release = pcDos330();
  const testing::TempTree temp;
  const std::string image = temp.path("floppy.img");
  // One byte more on the second file only: IBMBIO.COM goes from the listed 22100 to 22101. That is
  // enough to turn a Match into a Nearest, while the title stays that of the release.
  ASSERT_EQ(testing::makeFloppyImage(image, testing::releaseFiles(release, {0, 1, 0})), "");
  AuditSettings settings;
  settings.host.dataFile = kTable;
  const CheckRun run = runCheck(image, settings);

  EXPECT_EQ(run.build.kind, BuildKind::Nearest);
  EXPECT_EQ(run.build.source, "table");
  EXPECT_EQ(run.build.title, "PC-DOS, version 3.3");
  // Every file has its line, also those that agree, and the order is that of the roles below.
  EXPECT_EQ(run.build.differences, (std::vector<std::string>{"COMMAND.COM: as listed",
                                                             "IBMBIO.COM: size 22101, listed 22100",
                                                             "IBMDOS.COM: as listed"}));
  struct Expected {
    const char* role;
    const char* name;
    std::uint32_t size;
    const char* date;
    const char* time;
    const char* attributes;
  };
  // The order must be that of run.files, since the loop pairs the two by index. The attributes
  // have a fixed place for each letter, with a dash where one is not set.
  const Expected expected[] = {
      {"COMMAND.COM", "COMMAND.COM", 25307, "03/17/87", "12:00:00", "---A"},
      {"system file A", "IBMBIO.COM", 22101, "03/18/87", "12:00:00", "RHSA"},
      {"system file B", "IBMDOS.COM", 30159, "03/17/87", "12:00:00", "RHSA"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].role);
    const SystemFile& file = run.files[i];
    EXPECT_EQ(file.role, expected[i].role);
    EXPECT_TRUE(file.found);
    EXPECT_EQ(file.name, expected[i].name);
    EXPECT_EQ(file.size, expected[i].size);
    EXPECT_EQ(file.date, expected[i].date);
    EXPECT_EQ(file.time, expected[i].time);
    EXPECT_EQ(file.attributes, expected[i].attributes);
  }
  EXPECT_TRUE(run.notes.empty());
}

TEST(CheckWorker, ADirectoryDriveIsCheckedAsKelmoraChecksIt) {
  const testing::TempTree temp;
  const std::string folder = temp.path("dos");
  // The release is laid out as plain files in a folder, with no image around it; the Match below
  // shows that the build is recognised from the files alone.
  ASSERT_EQ(testing::makeReleaseDirectory(folder, pcDos330()), "");
  AuditSettings settings;
  settings.host.dataFile = kTable;
  const CheckRun run = runCheck(folder, settings);
  const testing::ProgramRun kelmora = testing::runProgram(
      KELMORA_BINARY_DIR "/kelmora", {folder},
      {{"KELMORA_SCREEN", "cells"}, {"KELMORA_STATUS", "verdict"}, {"KELMORA_DAT", kTable}}, "",
      {});
  const std::vector<testing::CellsDump> dumps = testing::parseCellsDumps(kelmora.out);
  ASSERT_FALSE(dumps.empty()) << kelmora.err;
  EXPECT_EQ(run.outcome, CheckOutcome::AllClear);
  EXPECT_EQ(kelmora.status, 0);
  EXPECT_EQ(screenRows(run.screen), testing::rowsFrom(dumps.back(), 0));
  EXPECT_EQ(run.build.kind, BuildKind::Match);
}

TEST(CheckWorker, ADriveThatCannotBeOpenedIsAnErrorWithItsReason) {
  const testing::TempTree temp;
  // 4096 equal bytes hold no file system, so opening the drive fails before there is any screen to
  // bring back.
  const std::string junk = temp.file("junk.img", std::string(4096, 'x'));
  AuditSettings settings;
  settings.host.dataFile = kTable;
  const CheckRun run = runCheck(junk, settings);
  EXPECT_EQ(run.outcome, CheckOutcome::Error);
  EXPECT_TRUE(run.screen.empty());
  ASSERT_EQ(run.notes.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // wording of the reason after it free.
  EXPECT_EQ(run.notes[0].rfind("the drive cannot be opened for the check: ", 0), 0u)
      << run.notes[0];
  // The roles are filled in even when the drive never opened, so a report can still name each file
  // it has nothing for.
  EXPECT_EQ(run.files[1].role, "system file A");
}

// Everything a check brings back, for comparing two runs of it.
std::string recordOf(const CheckRun& run) {
  // One flat string lets a single EXPECT_EQ compare two runs and print where they part. A field
  // added to CheckRun must be added here too, or a difference in it goes unseen.
  std::string record = std::string(outcomeWords(run.outcome)) + "\n";
  // Errors come without a screen, and attributeRows would read past the end of an empty one.
  if (run.screen.size() == 2000) {
    for (const std::string& row : screenRows(run.screen)) record += row + "\n";
    for (const std::string& row : attributeRows(run.screen)) record += row + "\n";
  }
  record += std::to_string(static_cast<int>(run.build.kind)) + run.build.source + run.build.title;
  for (const std::string& line : run.build.differences) record += "\n" + line;
  for (const SystemFile& file : run.files) {
    record += "\n" + file.role + (file.found ? " found " : " none ") + file.name + " " +
              std::to_string(file.size) + " " + file.date + " " + file.time + " " + file.attributes;
  }
  for (const std::string& note : run.notes) record += "\n" + note;
  return record;
}

TEST(CheckWorker, DriveAfterDriveInOneKeptChildEachGivesWhatAChildOfItsOwnGives) {
  const testing::Release& release = pcDos330();
  const testing::TempTree temp;
  struct Drive {
    const char* name;
    std::vector<ImageFile> files;
  };
  // Outcomes of different kinds stand next to each other, so that state left behind by one check
  // would show in the record of the next.
  const std::vector<Drive> drives = {
      {"tampered sizes", testing::releaseFiles(release, {4, 0, 0})},
      {"genuine", testing::releaseFiles(release)},
      {"tampered stamps", withStamp(testing::releaseFiles(release), 2, 18)},
      {"no system files", {{"README.TXT", 100, {1990, 1, 1, 12, 0, 0}, 0x20}}},
      {"one size off", testing::releaseFiles(release, {0, 1, 0})},
  };
  std::vector<std::string> images;
  for (const Drive& drive : drives) {
    images.push_back(temp.path(std::string(drive.name) + ".img"));
    ASSERT_EQ(testing::makeFloppyImage(images.back(), drive.files), "") << drive.name;
  }
  images.push_back(temp.file("junk.img", std::string(4096, 'x')));
  // Nothing creates this file. With the junk image it makes seven drives, two of which fail to
  // open and must not disturb the checks after them.
  images.push_back(temp.path("missing.img"));
  // CheckService keeps a reference to the settings, so they are declared before it and must
  // outlive it.
  AuditSettings settings;
  settings.host.dataFile = kTable;
  std::vector<std::string> own;
  // The yardstick: each record comes from runCheck, with a child for that drive alone.
  for (const std::string& image : images) own.push_back(recordOf(runCheck(image, settings)));

  // In both orders, and past the child's renewal after its jobs.
  CheckService service(settings);
  // Twelve rounds over seven images put 84 checks through one service.
  for (int round = 0; round < 12; ++round) {
    for (std::size_t i = 0; i < images.size(); ++i) {
      // Odd rounds run backwards: with seven images, i = 0 gives 6 and i = 6 gives 0. Each drive
      // thus follows a different neighbour, and the one at a turn is checked twice in a row.
      const std::size_t which = round % 2 == 0 ? i : images.size() - 1 - i;
      SCOPED_TRACE(images[which] + " in round " + std::to_string(round));
      EXPECT_EQ(recordOf(service.check(images[which])), own[which]);
    }
  }
}

}  // namespace
}  // namespace kelmora::audit
