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
#include <vector>

namespace kelmora::audit {
namespace {

TEST(WorkerProcess, TheBytesTheWorkGivesComeBack) {
  const std::string big(300000, 'k');
  const WorkerEnd end = runInWorker([&] { return "head" + big + std::string(1, '\0'); }, 10);
  EXPECT_TRUE(end.finished) << end.failure;
  EXPECT_EQ(end.bytes, "head" + big + std::string(1, '\0'));
}

TEST(WorkerProcess, StandardInputIsAtItsEndAndOutputGoesNowhere) {
  const WorkerEnd end = runInWorker(
      [] {
        char byte = 0;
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

}  // namespace
}  // namespace kelmora::audit
