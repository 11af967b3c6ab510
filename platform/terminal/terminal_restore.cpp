// SPDX-License-Identifier: GPL-3.0-or-later
// The signal handlers of terminal mode. The handlers only call poll(2),
// write(2) and _exit(2) on data prepared outside them, or set a flag.
#include "platform/terminal/terminal_restore.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace kelmora::platform {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 2> kRedrawSignals = {SIGCONT, SIGWINCH};

char restoreBytes[kTerminalRestoreMax];
volatile std::sig_atomic_t restoreLength = 0;
volatile std::sig_atomic_t restoreFd = -1;
volatile std::sig_atomic_t changed = 0;
bool armed = false;
std::array<struct sigaction, kEndingSignals.size() + kRedrawSignals.size()> previousActions{};

// Writes what the descriptor takes without waiting: a stopped terminal takes
// nothing, and the process must end all the same.
void writeWithoutWaiting(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

extern "C" void restoreAndExit(int signalNumber) {
  const int fd = restoreFd;
  const int length = restoreLength;
  if (fd >= 0 && length > 0) {
    writeWithoutWaiting(fd, restoreBytes, static_cast<std::size_t>(length));
  }
  _exit(128 + signalNumber);
}

extern "C" void noteChange(int) { changed = 1; }

}  // namespace

void armTerminalRestore(int fd) {
  restoreFd = fd;
  if (armed) return;
  struct sigaction ending {};
  ending.sa_handler = restoreAndExit;
  sigemptyset(&ending.sa_mask);
  for (int signalNumber : kEndingSignals) sigaddset(&ending.sa_mask, signalNumber);
  struct sigaction redraw {};
  redraw.sa_handler = noteChange;
  sigemptyset(&redraw.sa_mask);
  // Reads and writes go on where they were; only the wait at the pause (a
  // poll, which no signal restarts) returns, so that the screen is drawn again.
  redraw.sa_flags = SA_RESTART;
  std::size_t slot = 0;
  for (int signalNumber : kEndingSignals)
    sigaction(signalNumber, &ending, &previousActions[slot++]);
  for (int signalNumber : kRedrawSignals)
    sigaction(signalNumber, &redraw, &previousActions[slot++]);
  armed = true;
}

void setTerminalRestore(std::string_view bytes) {
  const std::size_t length =
      bytes.size() < kTerminalRestoreMax ? bytes.size() : kTerminalRestoreMax;
  restoreLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(restoreBytes, bytes.data(), length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  restoreLength = static_cast<std::sig_atomic_t>(length);
}

void disarmTerminalRestore() {
  if (!armed) return;
  std::size_t slot = 0;
  for (int signalNumber : kEndingSignals)
    sigaction(signalNumber, &previousActions[slot++], nullptr);
  for (int signalNumber : kRedrawSignals)
    sigaction(signalNumber, &previousActions[slot++], nullptr);
  restoreLength = 0;
  changed = 0;
  armed = false;
}

bool terminalChangePending() { return changed != 0; }

bool takeTerminalChange() {
  if (changed == 0) return false;
  changed = 0;
  return true;
}

}  // namespace kelmora::platform
