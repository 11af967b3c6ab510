// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of a collection run: every output in the sweep's order whatever the
// jobs, shards whose volume lines together are the whole run's, the text
// report's summary, and the progress line erased before the outputs end.
#include "audit/collection.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "audit/json_lines.h"
#include "audit/report_json.h"
#include "audit/text_report.h"
#include "testing/audit_reports.h"
#include "testing/temp_tree.h"
#include "testing/text_helpers.h"

namespace kelmora::audit {
namespace {

using nlohmann::json;

// Audits by the file's name: genuine*, danger*, data*, two* (two
// partitions), else no disk.
PathResult byName(const std::string& path, bool named) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name such as
  // "genuine.img" is kept whole.
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.starts_with("genuine")) {
    return {{testing::genuineVolume(path)}, {}};
  }
  if (name.starts_with("danger")) {
    return {{testing::tamperedVolume(path)}, {}};
  }
  if (name.starts_with("data")) {
    return {{testing::dataVolume(path)}, {}};
  }
  if (name.starts_with("two")) {
    // One path with two volumes: both carry the same path and differ in their partition, and the
    // outputs must keep them in this order.
    VolumeReport first = testing::genuineVolume(path);
    first.partition = 1;
    VolumeReport second = testing::dataVolume(path);
    second.partition = 2;
    return {{first, second}, {}};
  }
  // The flag is handed on, so the result tells a path named by the caller from one the sweep came
  // upon.
  return {{}, testing::unreadableFile(path, named)};
}

// A shelf of 40 files in two folders, a few tampered, data disks, one that
// holds two volumes, and files holding none.
struct Shelf {
  testing::TempTree tree;
  Shelf() {
    tree.directory("shelf");
    tree.directory("shelf/more");
    for (int number = 0; number < 30; ++number) {
      // Of 0 to 29, the numbers 3, 13 and 23 become danger and 5, 12, 19 and 26 become data, which
      // leaves 23 genuine. The counts expected below rest on this split.
      std::string kind = number % 10 == 3 ? "danger" : number % 7 == 5 ? "data" : "genuine";
      tree.file("shelf/" + kind + std::to_string(number) + ".img", "");
    }
    // The files can be empty because byName looks at the name alone. This one gives two volumes
    // and readme.txt none, so the shelf has 30 + 2 + 8 = 40 volumes in 40 files.
    tree.file("shelf/more/two.vhd", "");
    tree.file("shelf/more/readme.txt", "");
    for (int number = 0; number < 8; ++number) {
      tree.file("shelf/more/genuine" + std::to_string(number) + ".img", "");
    }
  }
  std::string root() const { return tree.path("shelf"); }
};

// Runs a collection over the paths with byName as the audit and returns the JSON lines it wrote,
// the summary last. The progress line is left out, so the result depends on the paths, the shard
// and the jobs only.
std::vector<std::string> jsonLines(const std::vector<std::string>& paths,
                                   std::optional<Shard> shard, unsigned jobs) {
  std::ostringstream out;
  JsonLinesOutput lines(out);
  runCollection({paths, {.recursive = true, .shard = shard}, jobs}, byName, &lines, {}, nullptr);
  return testing::splitLines(out.str());
}

TEST(Collection, TheOutputIsTheSameWhateverTheJobsInTheSweepsOrder) {
  Shelf shelf;
  std::vector<std::string> one = jsonLines({shelf.root()}, std::nullopt, 1);
  // The vectors are compared element by element, so a line out of place fails as surely as a wrong
  // one.
  EXPECT_EQ(jsonLines({shelf.root()}, std::nullopt, 8), one);
  ASSERT_EQ(one.size(), 42u) << "40 volumes, a file holding none, the summary";
  std::vector<std::string> paths;
  for (const std::string& line : one) {
    json object = json::parse(line);
    if (object["type"] != "summary") {
      paths.push_back(object["path"]);
    }
  }
  // Plain string order, in which genuine10.img comes before genuine2.img. The two volumes of
  // two.vhd give equal neighbours, which is_sorted accepts.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  json summary = json::parse(one.back());
  EXPECT_EQ(summary["volumes"], 40);
  EXPECT_EQ(summary["no_disk"], 1);
  EXPECT_EQ(summary["by_outcome"]["danger"], 3);
}

TEST(Collection, AResultLostByItsWorkerIsWrittenHere) {
  std::ostringstream out;
  JsonLinesOutput lines(out);
  runCollection(
      {{"crash.img", "genuine.img"}, {}, 2},
      [](const std::string& path, bool named) -> PathResult {
        // Ends the whole process that runs the audit, so the test can go on only because audits
        // run in worker processes. abort raises SIGABRT, the signal 6 in the reason expected
        // below.
        if (path == "crash.img") std::abort();
        return byName(path, named);
      },
      &lines, {}, nullptr);
  std::vector<std::string> written = testing::splitLines(out.str());
  // The lost path, the genuine volume and the summary: a lost result still takes its line, in its
  // place in the order.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(json::parse(written[0])["reason"],
            "its audit ended without a result (the worker was ended by signal 6)");
  // The line break is put back because splitting took it off. The path after the lost one must
  // come out exactly as in an ordinary run.
  EXPECT_EQ(written[1] + "\n", lines.volumeText(testing::genuineVolume("genuine.img")));
}

TEST(Collection, TheShardsVolumeLinesTogetherAreTheWholeRuns) {
  Shelf shelf;
  // Sorts the lines of a run into volume or no-disk lines and summaries. A multiset ignores the
  // order, which differs between shards, but keeps duplicates, so a path audited by two shards
  // would show.
  auto perPath = [](const std::vector<std::string>& lines, std::multiset<std::string>& into,
                    std::vector<json>& summaries) {
    // push_back returns void and insert does not; the cast gives both branches of the conditional
    // the same type.
    for (const std::string& line : lines) {
      (json::parse(line)["type"] == "summary" ? summaries.push_back(json::parse(line))
                                              : void(into.insert(line)));
    }
  };
  std::multiset<std::string> whole;
  std::vector<json> wholeSummary;
  perPath(jsonLines({shelf.root()}, std::nullopt, 4), whole, wholeSummary);
  std::multiset<std::string> shards;
  std::vector<json> summaries;
  // Shards are numbered from 1, so these are 1, 2 and 3 of 3.
  for (unsigned index = 1; index <= 3; ++index) {
    std::size_t before = shards.size();
    perPath(jsonLines({shelf.root()}, Shard{index, 3}, 4), shards, summaries);
    EXPECT_GT(shards.size(), before) << "shard " << index << " has a share";
  }
  EXPECT_EQ(shards, whole);
  ASSERT_EQ(summaries.size(), 3u) << "each shard writes its own summary";
  int volumes = 0;
  int danger = 0;
  for (const json& summary : summaries) {
    volumes += summary["volumes"].get<int>();
    // A summary lists only the outcomes that occurred, so a shard without a danger volume has no
    // such key and counts as 0 here.
    danger += summary["by_outcome"].value("danger", 0);
  }
  EXPECT_EQ(volumes, wholeSummary.at(0)["volumes"]);
  EXPECT_EQ(danger, 3);
}

TEST(Collection, TheTextReportEndsWithTheSummaryAndTheObserverSeesEveryPath) {
  Shelf shelf;
  std::ostringstream out;
  TextOutput text(out);
  std::vector<std::string> progress;
  // A clock that moves on by one at each reading, so what is drawn does not hang on real time.
  double now = 0;
  ProgressLine line([&](std::string_view drawn) { progress.emplace_back(drawn); },
                    [&] { return now += 1; }, 80);
  std::size_t observed = 0;
  runCollection({{shelf.tree.path("shelf/more")}, {.recursive = true, .shard = {}}, 3}, byName,
                &text, {}, &line, [&](const PathResult&) { ++observed; });
  std::string expected;
  // Single digits, so counting up is also the sweep's order; readme.txt and then two.vhd follow.
  for (int number = 0; number < 8; ++number) {
    expected += volumeBlock(testing::genuineVolume(
        shelf.tree.path("shelf/more/genuine" + std::to_string(number) + ".img")));
  }
  expected += noDiskLine(testing::unreadableFile(shelf.tree.path("shelf/more/readme.txt")));
  PathResult two = byName(shelf.tree.path("shelf/more/two.vhd"), false);
  expected += volumeBlock(two.volumes[0]) + volumeBlock(two.volumes[1]);
  EXPECT_EQ(out.str(), expected +
                           "\n"
                           "Summary: 10 volumes, 1 file holding no disk\n"
                           "Volumes by outcome:\n"
                           "  all-clear        9\n"
                           "  no-system-files  1\n"
                           "Volumes by build:\n"
                           "  PC-DOS, version 3.3    9\n"
                           "  none: no system files  1\n"
                           "Volumes by finding:\n"
                           "  boot-copy  1\n"
                           "Volumes with a signature or hash match: 0\n"
                           "Volumes with a baseline change: 0\n");
  // Ten results, one for each path. The ten volumes are another sum: eight genuine ones, two from
  // two.vhd and none from readme.txt.
  EXPECT_EQ(observed, 10u);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), "\r0/10 paths, 0 volumes\x1B[K");
  // The 24 characters are the carriage return and the text up to "volumes"; whatever follows on
  // the line is left unchecked.
  EXPECT_EQ(progress[progress.size() - 2].substr(0, 24), "\r10/10 paths, 10 volumes");
  EXPECT_EQ(progress.back(), "\r\x1B[K");
}

}  // namespace
}  // namespace kelmora::audit
