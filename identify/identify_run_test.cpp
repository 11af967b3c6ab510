// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record --identify run as a user runs it, with the bundled table and
// catalogue: floppies of genuine builds are named, a changed file is not, and
// the exit status tells the worst drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/program_run.h"

namespace {

namespace fs = std::filesystem;
using kelmora::testing::Release;

// Runs the kelmora-record program against floppy images and compares its exit status, standard
// output and error text with exact expected values. The fixture gives every test a directory of
// its own holding both data files; images() writes disk images into it, and identify() starts the
// program there. TSV output goes through tsvRows() and, where a match is expected, fullMatch(),
// while the text output is compared as a string. A test must build its images, or replace the data
// files, before it calls identify().
class IdentifyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side in separate processes
    // out of each other's directories.
    dir = fs::temp_directory_path() /
          ("kelmora-identify-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, so a directory left by a killed run could still be here; without
    // this its old images would remain, and copy_file would fail on the data files already in
    // place.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"KELMORA.DAT", "BUILDS.DAT"}) {
      fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / name, dir / name);
    }
  }
  // GoogleTest calls this after a fatal assertion too, so a failed test leaves no images behind.
  void TearDown() override { fs::remove_all(dir); }

  // Handing dir to runProgram lets the tests name images by bare file name, such as pc.img, and
  // makes dir the current drive when no argument is given.
  kelmora::testing::ProgramRun identify(const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& settings = {}) {
    std::vector<std::string> all = {"--identify"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return kelmora::testing::runProgram(std::string(KELMORA_BINARY_DIR) + "/kelmora-record", all,
                                        settings, "", dir);
  }

  // Images of the releases, named by their place in the list.
  std::vector<std::string> images(const std::vector<Release>& releases, const std::string& stem) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < releases.size(); ++i) {
      paths.push_back((dir / (stem + std::to_string(i) + ".img")).string());
      // EXPECT, because ASSERT returns without a value and so will not compile in a function that
      // returns a vector. A failure is recorded but the path stays in the list, which keeps
      // paths[i] in step with releases[i].
      EXPECT_EQ(kelmora::testing::makeReleaseImage(paths.back(), releases[i]), "");
    }
    return paths;
  }

  fs::path dir;
};

// Splits on newlines, then on tabs, with the header kept as row 0. std::getline yields nothing
// after a final tab, so a line ending in an empty cell comes out one cell short, and an empty line
// becomes a row with no cells.
std::vector<std::vector<std::string>> tsvRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// A TSV line's cells: the drive, kind, source, osName and version, then a
// verdict, the value found and the value listed for each of nine values.
constexpr std::size_t kTsvCells = 5 + 9 * 3;

// Every value the same as listed, or not compared (a placeholder in the
// record), and each found value shown beside the listed one.
bool fullMatch(const std::vector<std::string>& row) {
  // Must come before the loop, which reads row[i + 1] and row[i + 2] unchecked. With 32 cells the
  // verdicts sit at 5, 8 and so on to 29, so the last read is row[31].
  if (row.size() != kTsvCells) return false;
  for (std::size_t i = 5; i < row.size(); i += 3) {
    // A verdict of "same" is not taken on trust: the found and listed cells must also be equal as
    // text. A "skipped" value may show different cells.
    if (row[i] == "same" && row[i + 1] != row[i + 2]) return false;
    if (row[i] != "same" && row[i] != "skipped") return false;
  }
  return true;
}

// Keeps the newline of the last line it returns: for "a\nb\nc\n" and 2, end goes to 1, then 3, and
// the result is "a\nb\n". Text with fewer newlines than count comes back whole.
std::string firstLines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end == 0 ? 0 : end + 1);
  }
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

TEST_F(IdentifyRun, EveryGenuineBuildIsNamedWithItsSource) {
  struct Group {
    const char* source;
    const std::vector<Release>* releases;
  };
  for (const Group& group : {Group{"KELMORA.DAT", &kelmora::testing::tableReleases()},
                             Group{"BUILDS.DAT", &kelmora::testing::catalogueBuilds()}}) {
    SCOPED_TRACE(group.source);
    // With the source as stem, the images are called KELMORA.DAT0.img and so on, so they overwrite
    // neither the data files nor the other group's images.
    const std::vector<std::string> paths = images(*group.releases, group.source);
    const kelmora::testing::ProgramRun run = identify([&] {
      std::vector<std::string> arguments = {"--format=tsv"};
      arguments.insert(arguments.end(), paths.begin(), paths.end());
      return arguments;
    }());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto rows = tsvRows(run.out);
    // Fatal, because the next check reads rows[0].
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "drive");
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const Release& release = (*group.releases)[i];
      SCOPED_TRACE(release.osName);
      // Without this flag, a build with no row at all would pass, since the checks inside the loop
      // would not run.
      bool named = false;
      for (const auto& row : rows) {
        // The size check comes first, so that short rows are skipped before their cells are read.
        // Rows that tie the same image to another source or name are passed over, not counted as
        // failures.
        if (row.size() == kTsvCells && row[0] == paths[i] && row[2] == group.source &&
            row[3] == release.osName) {
          named = true;
          EXPECT_EQ(row[1], "match");
          EXPECT_TRUE(fullMatch(row));
        }
      }
      EXPECT_TRUE(named);
    }
  }
}

TEST_F(IdentifyRun, DrDosDriveIsNamedAndTheCheckVersionRecordIsNotClaimed) {
  const Release& drDos6 = kelmora::testing::catalogueBuilds()[4];
  // The release is picked by position, so this stops the test with a clear message if the list is
  // reordered.
  ASSERT_EQ(std::string(drDos6.osName), "DR-DOS 6.0 (Aug 1991)");
  const std::string image = images({drDos6}, "dr")[0];
  const kelmora::testing::ProgramRun run = identify({image});
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole output is compared, so an added clause such as "the check uses this record", which a
  // PC-DOS 3.3 drive gets, would fail here.
  EXPECT_EQ(run.out, image +
                         ": DR-DOS 6.0 (Aug 1991), version 3.31, in the catalogue BUILDS.DAT: "
                         "every value matches\n");
}

TEST_F(IdentifyRun, OneChangedFileMatchesNoBuildAndNamesTheNearest) {
  const Release& drDos6 = kelmora::testing::catalogueBuilds()[4];
  const std::string image = (dir / "changed.img").string();
  // The third argument makes the third file one byte larger than listed: IBMDOS.COM becomes 39240
  // against 39239. Its date and time still agree, which gives 8 of 9 values.
  ASSERT_EQ(kelmora::testing::makeReleaseImage(image, drDos6, {0, 0, 1}), "");
  const kelmora::testing::ProgramRun run = identify({image});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // Six lines cover the verdict, the heading and the first nearest build with its three files;
  // what follows them is left unchecked.
  EXPECT_EQ(firstLines(run.out, 6),
            image +
                ": the files match no known genuine build: a possible sign of tampering, or a "
                "build not yet in the tables\n"
                "  nearest:\n"
                "  DR-DOS 6.0 (Aug 1991), version 3.31, in the catalogue BUILDS.DAT: 8 of 9 "
                "values match\n"
                "    COMMAND.COM: as listed\n"
                "    IBMBIO.COM: as listed\n"
                "    IBMDOS.COM: size 39240, listed 39239\n");

  // Also covers the format given as a separate argument, where the other tests join it with an
  // equals sign.
  const kelmora::testing::ProgramRun tsv = identify({"--format", "tsv", image});
  EXPECT_EQ(tsv.status, 1);
  const auto rows = tsvRows(tsv.out);
  ASSERT_EQ(rows.size(), 4u) << "the header and the three nearest";
  // After the five leading cells come size, date and time for each of the three files. The changed
  // size is the seventh value, so its verdict is at cell 5 + 6 * 3 = 23.
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{image,      "near",     "BUILDS.DAT", "DR-DOS 6.0 (Aug 1991)",
                                      "3.31",     "same",     "50456",      "50456",
                                      "same",     "08/23/91", "08/23/91",   "same",
                                      "06:00:00", "06:00:00", "same",       "24442",
                                      "24442",    "same",     "08/23/91",   "08/23/91",
                                      "same",     "06:00:00", "06:00:00",   "differs",
                                      "39240",    "39239",    "same",       "08/23/91",
                                      "08/23/91", "same",     "06:00:00",   "06:00:00"}));
}

TEST_F(IdentifyRun, EveryDriveIsDoneAndTheWorstStatusWins) {
  const std::string good = images({kelmora::testing::tableReleases()[7]}, "pc")[0];
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
    int status;
    std::string err;
  };
  // In the cases that expect status 2 the bad drive comes before the good one, so they fail if the
  // program stops at the first error or lets the later success reset the status. In the error
  // text, each control byte of a path becomes one question mark, including the newline, so the
  // message stays on one line.
  const std::vector<Case> cases = {
      {"a drive letter from the settings", {"b:"}, {{"KELMORA_DRIVE_B", good}}, 0, ""},
      {"a path that does not exist",
       {"gone", good},
       {},
       2,
       "kelmora-record: gone does not exist\n"},
      {"a path with control bytes, shown cleaned in one line",
       {"a\x1b[31m\nb", good},
       {},
       2,
       "kelmora-record: a?[31m?b does not exist\n"},
      {"a letter that is not set up",
       {"E:", good},
       {},
       2,
       "kelmora-record: drive E: is not set up: KELMORA_DRIVE_E names no directory or disk "
       "image\n"},
      {"the current drive matching nothing", {}, {}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kelmora::testing::ProgramRun run = identify(c.arguments, c.settings);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // The case with status 1 has no good image among its drives, so there is no matching line to
    // look for.
    if (c.status != 1) {
      EXPECT_NE(run.out.find(": PC-DOS, version 3.3, in KELMORA.DAT: every value matches; the "
                             "check uses this record for version 3.3 on this drive\n"),
                std::string::npos)
          << run.out;
    }
  }
}

// Paths keep their UTF-8, so that a sweep's lines join back to its files;
// a control byte in a path is escaped.
TEST_F(IdentifyRun, PathsKeepTheirUtf8AndControlBytesAreEscaped) {
  const Release& pcDos330 = kelmora::testing::tableReleases()[7];
  struct Case {
    const char* name;
    std::string file;
    std::string tsv;   // as the TSV lines show the file's name
    std::string text;  // as the lines for a person show it
  };
  // A raw tab would split a TSV cell, so there it is shown as a backslash and a t, while the text
  // form keeps it. The escape byte is written out as \x1b in both forms.
  const std::vector<Case> cases = {
      {"UTF-8", "D\u00e9mo disk \u2603.img", "D\u00e9mo disk \u2603.img",
       "D\u00e9mo disk \u2603.img"},
      {"a tab", "two\tcolumns.img", "two\\tcolumns.img", "two\tcolumns.img"},
      {"an escape", "\x1b[31mred.img", "\\x1b[31mred.img", "\\x1b[31mred.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kelmora::testing::makeReleaseImage((dir / c.file).string(), pcDos330), "");
    const kelmora::testing::ProgramRun tsv = identify({"--format=tsv", c.file});
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    const auto rows = tsvRows(tsv.out);
    // The header and a single match; a second matching record for this image would fail here.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], c.tsv);
    EXPECT_TRUE(fullMatch(rows[1]));
    const kelmora::testing::ProgramRun text = identify({c.file});
    EXPECT_EQ(text.status, 0) << text.err;
    // The two extra characters are the colon and space, which proves that the path ends where
    // expected. size() counts bytes, so this holds for the UTF-8 name too.
    EXPECT_EQ(text.out.substr(0, c.text.size() + 2), c.text + ": ");
  }
}

TEST_F(IdentifyRun, NoRecordInTheTableOrTheCatalogueIsAnError) {
  const Release& pcDos330 = kelmora::testing::tableReleases()[7];
  ASSERT_EQ(kelmora::testing::makeReleaseImage((dir / "pc.img").string(), pcDos330), "");
  struct Case {
    const char* name;
    const char* table;      // nullptr: no such file
    const char* catalogue;  // nullptr: no such file
    std::string err;
  };
  const std::string none =
      "kelmora-record: neither KELMORA.DAT nor the catalogue BUILDS.DAT can be read\n";
  // Expected as soon as one of the files can be opened but neither yields a record, as in the
  // second case, where the catalogue is absent.
  const std::string empty =
      "kelmora-record: neither KELMORA.DAT nor the catalogue BUILDS.DAT holds a record that can "
      "be read\n";
  const std::vector<Case> cases = {
      {"neither file", nullptr, nullptr, none},
      {"a table that is no table, no catalogue", "garbage\r\n", nullptr, empty},
      {"both ending before a record", "END,99,0,,,0,,,0,,,0,,\r\n", "", empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] :
         {std::pair{"KELMORA.DAT", c.table}, {"BUILDS.DAT", c.catalogue}}) {
      // Clears the copy made by SetUp or the file of the previous case, so that a nullptr really
      // leaves the file absent. An empty string still creates a file of zero bytes.
      fs::remove(dir / name);
      // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
      // before the program starts.
      if (bytes != nullptr) std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // The same error is due with no drive named and with a good image named. In TSV form the
    // output must stay empty as well, without even the header.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--format=tsv", "pc.img"}}) {
      const kelmora::testing::ProgramRun run = identify(arguments);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
    }
  }
}

}  // namespace
