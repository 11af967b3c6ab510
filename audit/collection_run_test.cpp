// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-audit over a shelf of real floppy images, as an archivist runs it:
// the JSON Lines read with jq, shards that together are the whole run, the
// same output whatever the jobs, TSV rows, and the HTML page in Chromium.
#include <gtest/gtest.h>

#include <set>

#include "testing/dos_releases.h"
#include "testing/headless_chromium.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"
#include "testing/text_helpers.h"

namespace kelmora::audit {
namespace {

const std::string kAudit = KELMORA_BINARY_DIR "/kelmora-audit";
// The environment for each run, naming the table outright so that the result does not hang on the
// directory a test runs in.
const std::map<std::string, std::string> kTable = {
    {"KELMORA_DAT", KELMORA_SOURCE_DIR "/KELMORA.DAT"}};

// Twelve genuine PC-DOS 3.30 floppies, three with a longer COMMAND.COM (two
// of them in a subfolder), and a text file that holds no disk.
class Shelf {
 public:
  // The folders are made before the files that go in them.
  Shelf() {
    tree_.directory("shelf");
    tree_.directory("shelf/box");
    // Picked by position, so the list's order matters: another release at this index would break
    // the COMMAND.COM size the tests expect.
    const testing::Release& release = testing::tableReleases()[7];
    for (int number = 0; number < 12; ++number) {
      // Numbers 0 to 5 go in the top folder and 6 to 11 in the subfolder, so number 6 becomes
      // shelf/box/genuine6.img.
      make("shelf/" + std::string(number < 6 ? "" : "box/") + "genuine" + std::to_string(number) +
               ".img",
           release, {0, 0, 0});
    }
    for (const char* name : {"shelf/tampered.img", "shelf/box/t1.img", "shelf/box/t2.img"}) {
      make(name, release, {4, 0, 0});
    }
    tree_.file("shelf/box/notes.txt", "not a disk\n");
  }
  std::string root() const { return tree_.path("shelf"); }
  std::string top() const { return tree_.root(); }
  std::string path(const std::string& relative) const { return tree_.path(relative); }

 private:
  void make(const std::string& relative, const testing::Release& release,
            const std::array<unsigned, 3>& extra) {
    std::string failure = testing::makeReleaseImage(tree_.path(relative), release, extra);
    // GoogleTest's ASSERT macros cannot be used in a constructor; an exception fails the test
    // before it runs on a half-filled shelf.
    if (!failure.empty()) throw std::runtime_error(failure);
  }
  testing::TempTree tree_;
};

testing::ProgramRun audit(const std::vector<std::string>& arguments,
                          const std::string& directory = "") {
  return testing::runProgram(kAudit, arguments, kTable, "", directory);
}

std::string jq(const std::string& filter, const std::string& input) {
  // With -c each result takes one line, which lets the tests compare whole strings. The status is
  // checked with EXPECT because ASSERT needs a function that returns void.
  testing::ProgramRun run = testing::runProgram("/usr/bin/jq", {"-c", filter}, {}, input, {});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(CollectionRun, JqReadsTheShelfsJsonLines) {
  Shelf shelf;
  testing::ProgramRun run = audit({"--json", "-r", shelf.root()});
  EXPECT_EQ(run.status, 1) << "danger, and a walked file without a disk sets no bit: " << run.err;
  EXPECT_EQ(run.err, "");
  // The order is part of the check: the subfolder's files come before shelf/tampered.img. The
  // quotes are there because jq prints strings as JSON.
  EXPECT_EQ(jq(R"jq(select(.outcome == "danger") | .path)jq", run.out),
            "\"" + shelf.path("shelf/box/t1.img") + "\"\n\"" + shelf.path("shelf/box/t2.img") +
                "\"\n\"" + shelf.path("shelf/tampered.img") + "\"\n");
  // One number for each tampered floppy: its screen has exactly one row that starts with the
  // warning.
  EXPECT_EQ(jq(R"jq(select(.outcome == "danger") | .screen | map(select(startswith(" DANGER"))) |
                 length)jq",
               run.out),
            "1\n1\n1\n");
  // 25311 is the listed 25307 plus the four bytes added, so only the three tampered floppies pass
  // the filter.
  EXPECT_EQ(
      jq(R"jq(select(.type == "volume") | .files[0] | select(.size == 25311) | .name)jq", run.out),
      testing::repeat("\"COMMAND.COM\"\n", 3));
  // The text file was met while walking the folder, not given as an argument, hence false.
  EXPECT_EQ(jq(R"jq(select(.type == "no-disk") | .named)jq", run.out), "false\n");
  EXPECT_EQ(jq(R"jq(select(.type == "summary") | [.volumes, .by_outcome, .no_disk])jq", run.out),
            "[15,{\"all-clear\":12,\"danger\":3},1]\n");
}

TEST(CollectionRun, TheShardsTogetherAreTheWholeRunWhateverTheJobs) {
  Shelf shelf;
  auto lines = [](const std::string& out) {
    // A multiset keeps repeats, so a path audited by two shards would make the union too large,
    // where a set would hide it. The summaries are left out because each run counts only its own
    // share.
    std::multiset<std::string> kept;
    for (const std::string& line : testing::splitLines(out)) {
      if (line.find("\"type\":\"summary\"") == std::string::npos) kept.insert(line);
    }
    return kept;
  };
  // Run from the shelf's folder, the paths walked are the same every time,
  // and so is each shard's share.
  testing::ProgramRun whole = audit({"--json", "-r", "-j", "4", "shelf"}, shelf.top());
  // The whole output is compared, order included: four workers may finish in any order, yet the
  // lines must come as with one.
  EXPECT_EQ(audit({"--json", "-r", "-j", "1", "shelf"}, shelf.top()).out, whole.out);
  std::multiset<std::string> shards;
  int status = 0;
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    testing::ProgramRun part = audit({"--json", "-r", "--shard", shard, "shelf"}, shelf.top());
    ASSERT_FALSE(part.out.empty()) << part.err;
    // nlohmann::json sorts an object's keys, so the summary, alone in having "by_build", starts
    // with it. The ASSERT above keeps back() off an empty list.
    EXPECT_EQ(testing::splitLines(part.out).back().find("{\"by_build\""), 0u)
        << "each shard ends with its own summary";
    std::multiset<std::string> mine = lines(part.out);
    EXPECT_FALSE(mine.empty()) << shard;
    shards.insert(mine.begin(), mine.end());
    // The status is a set of bits, so the shards' statuses are joined with OR: one shard with a
    // danger gives 1 even if the others give 0.
    status |= part.status;
  }
  EXPECT_EQ(shards, lines(whole.out));
  EXPECT_EQ(status, whole.status);
}

TEST(CollectionRun, AnOutputThatCannotBeWrittenEndsTheRun) {
  Shelf shelf;
  struct Case {
    const char* name;
    std::string command;
    std::set<int> statuses;
    std::string error;
  };
  // Writing to /dev/full fails with "No space left on device". In the second case head leaves
  // after ten bytes, and how much was audited by then depends on timing, so two statuses are
  // accepted.
  const std::vector<Case> cases = {
      {"a full disk",
       kAudit + " --json -r " + shelf.root() + " >/dev/full",
       {74},
       "kelmora-audit: cannot write to standard output: No space left on device\n"},
      {"a reader that went away",
       kAudit + " --json -r " + shelf.root() + " | head -c 10",
       {0, 1},
       ""},
  };
  for (const Case& test : cases) {
    // Without pipefail bash would return the status of head, and that of kelmora-audit would be
    // lost.
    testing::ProgramRun run =
        testing::runProgram("/bin/bash", {"-o", "pipefail", "-c", test.command}, kTable, "", {});
    // A run through a closed pipe ends quietly with the bits found so far:
    // the danger of the first tampered floppy, if it was written by then.
    EXPECT_TRUE(test.statuses.contains(run.status)) << test.name << ": " << run.status;
    EXPECT_EQ(run.err, test.error) << test.name;
  }
}

TEST(CollectionRun, TsvHasARowForEachVolume) {
  Shelf shelf;
  testing::ProgramRun run = audit({"--tsv", "-r", shelf.root()});
  std::vector<std::string> rows = testing::splitLines(run.out);
  // The heading and fifteen volumes; the text file gets no row.
  ASSERT_EQ(rows.size(), 16u) << run.out;
  EXPECT_EQ(rows[0].substr(0, 15), "path\tcontainer\t");
  // The 9 is the length of the text after the path: three tabs, "raw" and "FAT". Names sort by
  // character, so genuine10 comes before genuine6.
  EXPECT_EQ(rows[1].substr(0, shelf.path("shelf/box/genuine10.img").size() + 9),
            shelf.path("shelf/box/genuine10.img") + "\traw\t\tFAT");
}

TEST(CollectionRun, TheHtmlPageShowsExactlyTheTamperedOnesFiltered) {
  Shelf shelf;
  const std::string page = shelf.path("report.html");
  testing::ProgramRun run = audit({"--html", page, "-r", shelf.root()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("Summary: 15 volumes, 1 file holding no disk\n"), std::string::npos);

  testing::BrowserDump all = testing::dumpDom(page);
  EXPECT_EQ(all.console, std::vector<std::string>());
  // One more than the volumes, since the file holding no disk has a row too.
  EXPECT_NE(all.dom.find("<span id=\"shown\">16 of 16 shown</span>"), std::string::npos);

  testing::BrowserDump danger = testing::dumpDom(page, "outcome=danger&volume=2");
  EXPECT_EQ(danger.console, std::vector<std::string>());
  std::vector<std::string> shown;
  for (const testing::PageRow& row : testing::pageRows(danger.dom)) {
    // Filtered rows stay in the page and are only marked hidden, so they must be skipped here.
    if (!row.hidden) shown.push_back(row.path);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{shelf.path("shelf/box/t1.img"),
                                             shelf.path("shelf/box/t2.img"),
                                             shelf.path("shelf/tampered.img")}));
  // The panel of the first tampered floppy holds its screen's blinking line.
  std::size_t panel = danger.dom.find("<dialog id=\"panel\" open=\"\">");
  // The search below starts at the dialog, so the same words earlier in the page cannot satisfy
  // it; that needs a position that was really found.
  ASSERT_NE(panel, std::string::npos);
  EXPECT_NE(danger.dom.find("<span class=\"f7 b0 blink\"> DANGER your Op-System is corrupted or "
                            "may be infected with a virus!!!",
                            panel),
            std::string::npos);
}

}  // namespace
}  // namespace kelmora::audit
