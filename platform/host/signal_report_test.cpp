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

TEST(SignalReport, AnEndingSignalWritesTheGridAndEndsWith128PlusTheSignal) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    int output[2];
    int ready[2];
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(output[0]);
      close(ready[0]);
      ScreenGrid grid;
      put(grid, 0, "first row   ");
      put(grid, 2, "\x10 after a blank row");
      armSignalReport(grid, output[1]);
      static_cast<void>(write(ready[1], "r", 1));
      for (;;) pause();
    }
    close(output[1]);
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(child, signalNumber);
    std::string shown;
    char chunk[4096];
    for (ssize_t got; (got = read(output[0], chunk, sizeof chunk)) > 0;) shown.append(chunk, got);
    close(output[0]);
    close(ready[0]);
    EXPECT_EQ(endedStatus(child), 128 + signalNumber);
    EXPECT_EQ(shown, "first row\n\n► after a blank row\n");
  }
}

TEST(SignalReport, ASecondSignalEndsAReportThatCannotBeWritten) {
  int output[2];
  int ready[2];
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // A pipe that is full and never read: the report's write waits.
    fcntl(output[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(output[1], block.data(), block.size()) > 0) {
    }
    fcntl(output[1], F_SETFL, 0);
    ScreenGrid grid;
    put(grid, 0, "never read");
    armSignalReport(grid, output[1]);
    static_cast<void>(write(ready[1], "r", 1));
    for (;;) pause();
  }
  close(output[1]);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child, SIGINT);
  // Whichever signal came through first, the second ended the run.
  const int status = endedStatus(child);
  EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status;
  close(output[0]);
  close(ready[0]);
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
