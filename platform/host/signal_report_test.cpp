// SPDX-License-Identifier: GPL-3.0-or-later
// The end of a text-mode run by a signal: the grid as it stands reaches the
// output, the status is 128 + the signal, and a second signal ends a report
// whose write waits on a full pipe.
#include "platform/host/signal_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace kelmora::platform {
namespace {

void put(ScreenGrid& grid, int row, const std::string& text) {
  grid.setCursor({static_cast<std::uint8_t>(row), 0});
  for (const char c : text) {
    grid.writeCharAttr(static_cast<std::uint8_t>(c), 0x07, 1);
    grid.setCursor({grid.cursor().row, static_cast<std::uint8_t>(grid.cursor().column + 1)});
  }
}

// The child's status once it has ended, within ten seconds; -1 when it has
// not (it is then killed).
int endedStatus(pid_t child) {
  for (int waited = 0; waited < 1000; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// A child that shows `row` on a grid, arms the report with its output on a
// pipe (which `prepare` may fill first), and waits for signals once the
// parent has heard it is ready. The parent keeps the pipe's reading end.
struct ArmedChild {
  pid_t pid = -1;
  int output = -1;
};

ArmedChild startArmedChild(const std::string& row, const std::function<void(int fd)>& prepare) {
  int output[2];
  int ready[2];
  if (pipe(output) != 0 || pipe(ready) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(output[0]);
    close(ready[0]);
    prepare(output[1]);
    ScreenGrid grid;
    put(grid, 0, row);
    put(grid, 2, "\x10 after a blank row");
    armSignalReport(grid, output[1]);
    if (write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(output[1]);
  close(ready[1]);
  char byte = 0;
  const bool started = child > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!started) {
    close(output[0]);
    return {};
  }
  return {child, output[0]};
}

TEST(SignalReport, AnEndingSignalWritesTheGridAndEndsWith128PlusTheSignal) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    const ArmedChild child = startArmedChild("first row   ", [](int) {});
    ASSERT_GT(child.pid, 0);
    kill(child.pid, signalNumber);
    std::string shown;
    char chunk[4096];
    for (ssize_t got; (got = read(child.output, chunk, sizeof chunk)) > 0;) {
      shown.append(chunk, static_cast<std::size_t>(got));
    }
    close(child.output);
    EXPECT_EQ(endedStatus(child.pid), 128 + signalNumber);
    EXPECT_EQ(shown, "first row\n\n► after a blank row\n");
  }
}

TEST(SignalReport, ASecondSignalEndsAReportThatCannotBeWritten) {
  // A pipe that is full and never read: the report's write waits.
  const ArmedChild child = startArmedChild("never read", [](int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    fcntl(fd, F_SETFL, 0);
  });
  ASSERT_GT(child.pid, 0);
  kill(child.pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child.pid, SIGINT);
  // Whichever signal came through first, the second ended the run.
  const int status = endedStatus(child.pid);
  EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status;
  close(child.output);
}

TEST(SignalReport, DisarmedTheSignalsDefaultActionIsBack) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScreenGrid grid;
    armSignalReport(grid, STDOUT_FILENO);
    disarmSignalReport(grid);
    raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace kelmora::platform
