// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's child process: what it hands back, a crash, a hang before and
// after it closes its pipe, and the standard streams it is given.
#include "audit/worker_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::audit {
namespace {

TEST(WorkerProcess, TheBytesTheWorkGivesComeBack) {
  // Far more than one read of 16384 bytes takes, so the parent has to gather the result piece by
  // piece while the child is still writing. The zero byte at the end shows that the result is
  // carried by its length and not cut as a C string would be.
  const std::string big(300000, 'k');
  const WorkerEnd end = runInWorker([&] { return "head" + big + std::string(1, '\0'); }, 10);
  EXPECT_TRUE(end.finished) << end.failure;
  EXPECT_EQ(end.bytes, "head" + big + std::string(1, '\0'));
}

TEST(WorkerProcess, StandardInputIsAtItsEndAndOutputGoesNowhere) {
  const WorkerEnd end = runInWorker(
      [] {
        char byte = 0;
        // /dev/null reads as ended at once, giving 0, and takes the written byte, giving 1. The
        // findings travel back as the result, since an expectation that failed in the child would
        // not count in this process.
        const ssize_t got = ::read(0, &byte, 1);
        const bool terminal = ::isatty(1) == 1 || ::isatty(2) == 1;
        const ssize_t wrote = ::write(1, "x", 1);
        return std::to_string(got) + (terminal ? " terminal " : " none ") + std::to_string(wrote);
      },
      10);
  EXPECT_EQ(end.bytes, "0 none 1");
}

struct EndCase {
  const char* name;
  std::function<std::string()> work;
  std::string failure;
};

TEST(WorkerProcess, AWorkerThatCrashesOrHangsIsSaidAndNeverWaitedOnPastItsBound) {
  const std::vector<EndCase> cases = {
      // Killed outright: the sanitizers catch a fault and exit instead.
      {"crash",
       [] {
         ::kill(::getpid(), SIGKILL);
         // Not reached; it gives the lambda its std::string return type.
         return std::string("never");
       },
       "the worker ended by signal 9 (Killed)"},
      {"exit with a status", []() -> std::string { ::_exit(3); }, "the worker ended with status 3"},
      {"an exception", []() -> std::string { throw std::runtime_error("lost"); },
       "the worker ended with status 121"},
      {"hang",
       [] {
         ::pause();
         return std::string("never");
       },
       "the worker was stopped after 1 s"},
      {"hang after closing the pipe",
       [] {
         // The child does not know which descriptor is its pipe, so it closes them all from 3 up.
         // The parent then sees the pipe end at once, and the rest of the bound is spent waiting
         // in reap, which kills the child at the deadline. In the plain hang it is the reading
         // that runs out of time.
         for (int descriptor = 3; descriptor < 1024; ++descriptor) ::close(descriptor);
         ::pause();
         return std::string("never");
       },
       "the worker was stopped after 1 s"},
  };
  for (const EndCase& row : cases) {
    SCOPED_TRACE(row.name);
    const WorkerEnd end = runInWorker(row.work, 1);
    EXPECT_FALSE(end.finished);
    EXPECT_EQ(end.failure, row.failure);
    EXPECT_TRUE(end.bytes.empty());
  }
}

TEST(WorkerSession, EachRequestIsAnsweredByOneKeptChildUntilItsJobsAreDone) {
  // Each reply carries the child's process id. At three jobs a child, jobs 0 to 2 share one, 3 to
  // 5 the next, and job 6 has a third, which the session's destructor ends.
  WorkerSession session(
      [](const std::string& request) { return request + " " + std::to_string(::getpid()); }, 3);
  std::vector<std::string> children;
  for (int job = 0; job < 7; ++job) {
    const WorkerEnd end = session.run("job" + std::to_string(job), 10);
    ASSERT_TRUE(end.finished) << end.failure;
    const std::string prefix = "job" + std::to_string(job) + " ";
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    ASSERT_EQ(end.bytes.rfind(prefix, 0), 0u) << end.bytes;
    children.push_back(end.bytes.substr(prefix.size()));
  }
  EXPECT_NE(children[0], std::to_string(::getpid()));
  EXPECT_EQ(children[0], children[2]);
  EXPECT_NE(children[2], children[3]);
  EXPECT_EQ(children[3], children[5]);
  EXPECT_NE(children[5], children[6]);
}

TEST(WorkerSession, AChildThatFailsIsSaidAsRunInWorkerSaysItAndTheNextRequestHasANewOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"crash", "the worker ended by signal 9 (Killed)"},
      {"exit", "the worker ended with status 3"},
      {"throw", "the worker ended with status 121"},
      {"hang", "the worker was stopped after 1 s"},
      {"hang after closing", "the worker was stopped after 1 s"},
      {"too large", "the worker gave back more than any result holds"},
  };
  // The limit is left at 64 jobs, which this test never reaches, so a new child here is due to a
  // failure and not to the count.
  WorkerSession session([](const std::string& request) -> std::string {
    if (request == "crash") ::kill(::getpid(), SIGKILL);
    if (request == "exit") ::_exit(3);
    if (request == "throw") throw std::runtime_error("lost");
    if (request == "hang") ::pause();
    if (request == "hang after closing") {
      for (int descriptor = 3; descriptor < 1024; ++descriptor) ::close(descriptor);
      ::pause();
    }
    // 17 MiB is above the 16 MiB limit. The length before the reply gives this away, so the parent
    // stops without reading the rest.
    if (request == "too large") return std::string(17 * 1024 * 1024, 'x');
    return "fine";
  });
  for (const auto& [request, failure] : cases) {
    SCOPED_TRACE(request);
    const WorkerEnd failed = session.run(request, 1);
    EXPECT_FALSE(failed.finished);
    EXPECT_EQ(failed.failure, failure);
    EXPECT_TRUE(failed.bytes.empty());
    // The failed child has been forgotten, so this request starts another. That one is kept and
    // receives the next case's request, so from the second case on the failure strikes a child
    // that has already answered.
    const WorkerEnd next = session.run("next", 10);
    EXPECT_TRUE(next.finished) << next.failure;
    EXPECT_EQ(next.bytes, "fine");
  }
}

TEST(WorkerSession, ACopyInAForkedProcessStartsAChildOfItsOwn) {
  // A child answers with its parent's id, which tells which process started it.
  WorkerSession session([](const std::string&) { return std::to_string(::getppid()); });
  // An empty request still goes out as a frame, four length bytes of zero, so the child is asked
  // all the same.
  const WorkerEnd first = session.run("", 10);
  ASSERT_TRUE(first.finished) << first.failure;
  EXPECT_EQ(first.bytes, std::to_string(::getpid()));
  // A forked copy of the session asks a child of the copy's process.
  const WorkerEnd inCopy = runInWorker(
      [&] {
        // The process id differs from the owner's, so run first drops the copied socket and child
        // id without ending that child, then starts one of its own. That one ends when the copy's
        // process exits and its socket closes.
        const WorkerEnd end = session.run("", 10);
        return end.bytes == std::to_string(::getpid()) ? std::string("own") : end.bytes;
      },
      10);
  EXPECT_EQ(inCopy.bytes, "own");
  // The copy closed only its own descriptor of the socket, so this session goes on answering as
  // before.
  const WorkerEnd again = session.run("", 10);
  EXPECT_EQ(again.bytes, std::to_string(::getpid()));
}

}  // namespace
}  // namespace kelmora::audit
