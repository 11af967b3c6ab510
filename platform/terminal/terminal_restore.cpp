// The signal handlers of terminal mode. The handler only calls write(2) and
// _exit(2) on data prepared outside it.
#include "platform/terminal/terminal_restore.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/terminal/fd_output.h"

namespace kelmora::platform {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

char restoreBytes[kTerminalRestoreMax];
volatile std::sig_atomic_t restoreLength = 0;
volatile std::sig_atomic_t restoreFd = -1;
bool armed = false;
std::array<struct sigaction, kSignals.size()> previousActions{};

extern "C" void restoreAndExit(int signalNumber) {
  const int length = restoreLength;
  if (length > 0 && restoreFd >= 0) {
    writeAll(restoreFd, restoreBytes, static_cast<std::size_t>(length));
  }
  _exit(128 + signalNumber);
}

}  // namespace

void armTerminalRestore(int fd) {
  restoreFd = fd;
  if (armed) return;
  struct sigaction action {};
  action.sa_handler = restoreAndExit;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kSignals) sigaddset(&action.sa_mask, signalNumber);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &action, &previousActions[i]);
  }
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
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &previousActions[i], nullptr);
  }
  restoreLength = 0;
  armed = false;
}

}  // namespace kelmora::platform
