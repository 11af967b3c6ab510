// SPDX-License-Identifier: GPL-3.0-or-later
// The signal handlers of text mode. The handler only reads the grid, writes
// with write(2) into a buffer of its own and calls _exit(2).
#include "platform/host/signal_report.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

#include "platform/screen/screen_dump.h"
#include "platform/terminal/fd_output.h"

namespace kelmora::platform {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

const ScreenGrid* volatile reportGrid = nullptr;
volatile std::sig_atomic_t reportFd = -1;
volatile std::sig_atomic_t ending = 0;
char reportText[kTextDumpMax];
bool armed = false;
std::array<struct sigaction, kEndingSignals.size()> previousActions{};

extern "C" void writeReportAndExit(int signalNumber) {
  // A signal that arrives while the report is written ends the run there.
  if (ending != 0) _exit(128 + signalNumber);
  ending = 1;
  const ScreenGrid* const grid = reportGrid;
  if (grid != nullptr) writeAll(reportFd, reportText, writeTextDump(*grid, reportText));
  _exit(128 + signalNumber);
}

}  // namespace

void armSignalReport(const ScreenGrid& grid, int fd) {
  reportFd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  reportGrid = &grid;
  if (armed) return;
  struct sigaction action {};
  action.sa_handler = writeReportAndExit;
  sigemptyset(&action.sa_mask);
  // Not deferred, so that a second signal reaches the handler and ends the
  // run even while the first one's write waits.
  action.sa_flags = SA_NODEFER;
  std::size_t slot = 0;
  for (int signalNumber : kEndingSignals) {
    sigaction(signalNumber, &action, &previousActions[slot++]);
  }
  armed = true;
}

void disarmSignalReport(const ScreenGrid& grid) {
  if (!armed || reportGrid != &grid) return;
  reportGrid = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::size_t slot = 0;
  for (int signalNumber : kEndingSignals) {
    sigaction(signalNumber, &previousActions[slot++], nullptr);
  }
  armed = false;
}

}  // namespace kelmora::platform
