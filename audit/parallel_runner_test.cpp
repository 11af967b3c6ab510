// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the worker processes: the sweep's order whatever finishes first,
// real parallelism, a worker that dies or throws, and results handed on
// while the rest of the sweep waits.
#include "audit/parallel_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "testing/audit_reports.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::audit {
namespace {

// Paths that name nothing: the sweep hands them on as given.
std::vector<std::string> numbered(int count) {
  std::vector<std::string> paths;
  for (int number = 0; number < count; ++number) {
    // slowFirst reads the number back from behind the four letters, so the two must change
    // together.
    paths.push_back("disk" + std::to_string(number) + ".img");
  }
  return paths;
}

// What the handler was given, in the order it was called: the same index in both lists belongs to
// one path.
struct Delivered {
  std::vector<std::string> paths;
  std::vector<PathResult> results;
};

Delivered runAll(std::vector<std::string> paths, const Auditor& auditor, unsigned jobs) {
  Sweep sweep(std::move(paths), {});
  Delivered delivered;
  runInWorkers(sweep, auditor, jobs, [&](const SweepItem& item, PathResult result, auto) {
    delivered.paths.push_back(item.path);
    delivered.results.push_back(std::move(result));
  });
  return delivered;
}

// A genuine volume whose note is the worker's process id; the early paths
// take longest, so the later ones finish first.
PathResult slowFirst(const std::string& path, bool) {
  int number = std::atoi(path.c_str() + 4);
  // disk0 sleeps 40 ms, disk1 35 and disk7 5; from disk8 on there is no wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(number < 8 ? 40 - 5 * number : 0));
  VolumeReport report = testing::genuineVolume(path);
  report.notes = {std::to_string(getpid())};
  return {{report}, {}};
}

TEST(ParallelRunner, ResultsComeInTheSweepsOrderFromSeveralWorkers) {
  struct Case {
    const char* name;
    unsigned jobs;
    // The most process ids that may be seen. A worker is started only for a path that needs
    // sending, so 64 jobs and 30 paths give at most 30.
    std::size_t workers;
  };
  const std::vector<Case> cases = {
      {"one job", 1, 1}, {"four jobs", 4, 4}, {"more jobs than paths", 64, 30}};
  for (const Case& test : cases) {
    Delivered delivered = runAll(numbered(30), slowFirst, test.jobs);
    EXPECT_EQ(delivered.paths, numbered(30)) << test.name;
    std::set<std::string> pids;
    for (std::size_t index = 0; index < delivered.results.size(); ++index) {
      const PathResult& result = delivered.results[index];
      ASSERT_EQ(result.volumes.size(), 1u) << test.name;
      EXPECT_EQ(result.volumes[0].path, delivered.paths[index]) << test.name;
      EXPECT_EQ(result.volumes[0].screen, testing::genuineVolume("").screen) << test.name;
      pids.insert(result.volumes[0].notes.at(0));
    }
    EXPECT_FALSE(pids.contains(std::to_string(getpid()))) << test.name;
    EXPECT_LE(pids.size(), test.workers) << test.name;
    EXPECT_GT(pids.size(), test.workers == 1 ? 0u : 1u) << test.name;
  }
}

// A thrown exception is caught in the worker, which stays alive for the next path; an abort or an
// exit ends it, and the parent then writes the result itself. With one job, a path may already be
// waiting behind crash.img in the same worker; it must go to a new worker and not be lost too.
TEST(ParallelRunner, APathWhoseWorkerDiesOrThrowsHoldsNoDiskAndTheRestGoOn) {
  Auditor auditor = [](const std::string& path, bool named) -> PathResult {
    if (path == "crash.img") {
      std::abort();
    }
    if (path == "exit.img") {
      // Ends the worker without running the exit handlers it inherited from the test program.
      _exit(3);
    }
    if (path == "throw.img") {
      throw std::runtime_error("no such luck");
    }
    if (path == "none.img") {
      return {{}, NoDisk{path, "holds no FAT volume", named}};
    }
    return {{testing::genuineVolume(path)}, {}};
  };
  for (unsigned jobs : {1u, 3u}) {
    Delivered delivered =
        runAll({"a.img", "crash.img", "b.img", "throw.img", "exit.img", "none.img", "c.img"},
               auditor, jobs);
    ASSERT_EQ(delivered.results.size(), 7u);
    auto reason = [&](std::size_t index) {
      const PathResult& result = delivered.results[index];
      return result.noDisk ? result.noDisk->path + ": " + result.noDisk->reason + " " +
                                 (result.noDisk->named ? "named" : "walked")
                           : result.volumes.at(0).path;
    };
    EXPECT_EQ(reason(0), "a.img");
    EXPECT_EQ(reason(1),
              "crash.img: its audit ended without a result (the worker was ended by "
              "signal 6) named");
    EXPECT_EQ(reason(2), "b.img");
    EXPECT_EQ(reason(3), "throw.img: its audit failed: no such luck named");
    EXPECT_EQ(reason(4),
              "exit.img: its audit ended without a result (the worker exited with "
              "status 3) named");
    // The auditor's own answer comes through unchanged, with the named flag it was sent along with
    // the path.
    EXPECT_EQ(reason(5), "none.img: holds no FAT volume named");
    EXPECT_EQ(reason(6), "c.img");
  }
}

// The child's copies of the worker's descriptors keep the reply socket from showing its end, so a
// read alone would wait. The parent's poll gives up after 500 ms and waitpid then finds the ended
// worker.
TEST(ParallelRunner, AWorkerThatEndsWhileItsChildHoldsItsSocketIsSeen) {
  // The worker starts a process that keeps every descriptor open for a
  // minute, then ends: its path is lost at once, not when the process ends.
  testing::TempTree tree;
  const std::string pidFile = tree.path("child.pid");
  auto started = std::chrono::steady_clock::now();
  Delivered delivered = runAll(
      {"orphan.img", "after.img"},
      [&](const std::string& path, bool) {
        if (path == "orphan.img") {
          pid_t child = fork();
          if (child == 0) {
            sleep(60);
            _exit(0);
          }
          // A file, because the worker's memory is not the test's; it is written before the worker
          // ends, so it is there once runAll returns.
          tree.file("child.pid", std::to_string(child));
          _exit(7);
        }
        return PathResult{{testing::genuineVolume(path)}, {}};
      },
      1);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Comes before the assertions, which may leave the test early and let the child sleep on.
  kill(std::stoi(testing::readFile(pidFile)), SIGKILL);
  ASSERT_EQ(delivered.results.size(), 2u);
  ASSERT_TRUE(delivered.results[0].noDisk.has_value());
  EXPECT_EQ(delivered.results[0].noDisk->reason,
            "its audit ended without a result (the worker exited with status 7)");
  EXPECT_EQ(delivered.results[1].volumes.at(0).path, "after.img");
  // Well above the half-second check and well below the child's minute.
  EXPECT_LT(seconds, 10.0);
}

TEST(ParallelRunner, TheRenderersTextIsMadeInTheWorkerAndNoneForALostResult) {
  Sweep sweep({"a.img", "crash.img", "b.img"}, {});
  std::vector<std::optional<std::string>> texts;
  runInWorkers(
      sweep,
      [](const std::string& path, bool) -> PathResult {
        if (path == "crash.img") std::abort();
        return {{testing::genuineVolume(path)}, {}};
      },
      2,
      [&](const SweepItem&, PathResult, std::optional<std::string> text) { texts.push_back(text); },
      [](const PathResult& result) {
        // A lost result has no volume, so running this on one would throw.
        return result.volumes.at(0).path + " in " + std::to_string(getpid());
      });
  ASSERT_EQ(texts.size(), 3u);
  ASSERT_TRUE(texts[0] && texts[2]);
  EXPECT_TRUE(texts[0]->starts_with("a.img in ")) << *texts[0];
  // The process id shows where the text was made: it must not be the test's.
  EXPECT_NE(*texts[0], "a.img in " + std::to_string(getpid()));
  EXPECT_FALSE(texts[1].has_value());
  EXPECT_TRUE(texts[2]->starts_with("b.img in ")) << *texts[2];
}

TEST(ParallelRunner, APathThatIsNotUtf8ComesBackAsItWasGiven) {
  // The bytes FF and FE never occur in UTF-8. The request carries them raw, but the reply is JSON,
  // so the parent puts the sweep's own path back into the result.
  const std::string path = "disk\xFF\xFE.img";
  Delivered delivered = runAll(
      {path, "plain.img"},
      [](const std::string& each, bool) {
        return PathResult{{testing::genuineVolume(each)}, {}};
      },
      2);
  EXPECT_EQ(delivered.paths, (std::vector<std::string>{path, "plain.img"}));
  EXPECT_EQ(delivered.results.at(0).volumes.at(0).path, path);
}

TEST(ParallelRunner, ResultsAreHandedOnWhileMostOfTheSweepWaits) {
  // Each audit leaves a mark when it starts; when a result is handed on, no
  // more than a few paths per worker beyond it have been started.
  testing::TempTree tree;
  const std::string marks = tree.directory("marks");
  const unsigned jobs = 2;
  Sweep sweep(numbered(200), {});
  std::size_t handed = 0;
  std::size_t mostAhead = 0;
  runInWorkers(
      sweep,
      [&](const std::string& path, bool) {
        tree.file("marks/" + path, "");
        return PathResult{{testing::floppyVolume(path)}, {}};
      },
      jobs,
      [&](const SweepItem&, PathResult, auto) {
        // Counted first, so the path being handed on is not taken as ahead. Its mark was made
        // before its reply, so started is never below handed.
        ++handed;
        auto started = static_cast<std::size_t>(std::distance(
            std::filesystem::directory_iterator(marks), std::filesystem::directory_iterator()));
        mostAhead = std::max(mostAhead, started - handed);
      });
  EXPECT_EQ(handed, 200u);
  // Two jobs give a window of 8 paths from the next one due: before the first result is handed on,
  // at most disk0 to disk7 have started, 7 beyond it.
  EXPECT_LE(mostAhead, 4u * jobs);
}

TEST(ParallelRunner, TheDefaultIsTheProcessorsThisProcessMayUse) {
  EXPECT_GE(defaultJobs(), 1u);
  // A process may be barred from some processors, so its count can be lower than the configured
  // one but not higher.
  EXPECT_LE(defaultJobs(), static_cast<unsigned>(sysconf(_SC_NPROCESSORS_CONF)));
}

}  // namespace
}  // namespace kelmora::audit
