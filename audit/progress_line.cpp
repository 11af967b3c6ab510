// SPDX-License-Identifier: GPL-3.0-or-later
// The progress line, drawn with a carriage return and an erase to the end of
// the line, so it leaves nothing behind.
#include "audit/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace kelmora::audit {

namespace {

constexpr double kRedrawSeconds = 0.1;
constexpr std::string_view kEraseLine = "\x1B[K";

std::string clockTime(double seconds) {
  auto total = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

// The line on the terminal, for a signal that ends the run: the process that
// drew it (never a worker forked from it) erases it, then ends as the signal
// would have ended it. Set only while a line is drawn.
std::atomic<pid_t> lineOwner{0};

void eraseAndEnd(int signal) {
  if (lineOwner.load() == getpid()) {
    constexpr char kErase[] = "\r\x1B[K";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, kErase, sizeof kErase - 1);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void eraseOnEndingSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    struct sigaction before {};
    // A signal the caller ignores stays ignored.
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    action.sa_handler = eraseAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

std::string progressText(std::size_t pathsDone, std::size_t pathsTotal, std::size_t volumes,
                         double seconds) {
  std::string text = std::to_string(pathsDone) + "/" + std::to_string(pathsTotal) + " paths, " +
                     std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes");
  if (pathsDone == 0 || seconds <= 0) {
    return text;
  }
  double rate = static_cast<double>(pathsDone) / seconds;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f", rate);
  double left = static_cast<double>(pathsTotal - std::min(pathsDone, pathsTotal)) / rate;
  return text + ", " + shown + " paths/s, " + clockTime(left) + " left";
}

ProgressLine::ProgressLine(Write write, Clock clock, std::size_t width)
    : write_(std::move(write)), clock_(std::move(clock)), width_(width), start_(clock_()) {}

std::unique_ptr<ProgressLine> ProgressLine::forStandardError() {
  if (isatty(STDERR_FILENO) != 1) {
    return nullptr;
  }
  eraseOnEndingSignals();
  winsize size{};
  std::size_t width =
      ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  return std::make_unique<ProgressLine>(
      [](std::string_view text) {
        // A short write to the terminal loses only part of one redraw.
        [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        // Each write either draws the line or erases it.
        lineOwner.store(text.size() > 1 + kEraseLine.size() ? getpid() : 0);
      },
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      },
      width);
}

void ProgressLine::update(std::size_t pathsDone, std::size_t pathsTotal, std::size_t volumes) {
  double now = clock_();
  if (drawn_ && now - lastDrawn_ < kRedrawSeconds) {
    return;
  }
  std::string text = progressText(pathsDone, pathsTotal, volumes, now - start_);
  if (width_ > 1 && text.size() > width_ - 1) {
    text.resize(width_ - 1);
  }
  write_("\r" + text + std::string(kEraseLine));
  drawn_ = true;
  lastDrawn_ = now;
}

void ProgressLine::finish() {
  if (drawn_) {
    write_("\r" + std::string(kEraseLine));
    drawn_ = false;
  }
}

}  // namespace kelmora::audit
