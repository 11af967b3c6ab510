// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated screen shown on the user's terminal. With cursor addressing
// and room for 80 x 25 the grid is drawn in place as it changes; otherwise the
// screen is printed as lines at each pause and at the end.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/screen/screen_grid.h"
#include "platform/terminal/fd_output.h"
#include "platform/terminal/terminal_codes.h"

namespace kelmora::platform {

// The time bells are joined by; tests give their own.
using TerminalClock = std::function<std::chrono::steady_clock::time_point()>;

struct TerminalOptions {
  const char* type = nullptr;  // null: $TERM
  int output = 1;
  int input = 0;
  int errorOutput = 2;  // told to reset the terminal when output has failed
  int columns = 0;      // 0: the terminal's own size
  int lines = 0;
  std::uint8_t videoMode = 3;
  TerminalClock clock;  // null: the steady clock
};

class TerminalView {
 public:
  explicit TerminalView(const TerminalOptions& options);
  // Leaves the terminal clean when the run did not get to finish.
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  bool drawsInPlace() const { return inPlace_; }
  const FdOutput& output() const { return output_; }

  // After every change of the grid.
  void update(const ScreenGrid& grid);
  // Rings the terminal's bell, once for a burst: a bell with no change of the
  // screen since the last ring, or within kBellJoin of it, is joined to it,
  // as the beeps of a PC speaker run together.
  void bell(const ScreenGrid& grid);
  static constexpr std::chrono::milliseconds kBellJoin{100};
  // Shows the screen with the terminal cursor at the emulated cursor.
  void beforeInput(const ScreenGrid& grid);
  // The terminal has echoed the typed line itself.
  void afterInput();
  // At the pause, after a signal: when the process was continued or the
  // terminal resized, the screen is shown again with the cursor in place.
  void resume(const ScreenGrid& grid);
  // The final screen stays; the terminal is left with normal attributes, a
  // visible cursor, and its cursor below the report.
  void finish(const ScreenGrid& grid);

 private:
  void start(std::string& out);
  bool fitsScreen() const;
  void resync(std::string& out);
  void clearScreen(std::string& out);
  void drawChanges(std::string& out, const ScreenGrid& grid);
  void setAttribute(std::string& out, std::uint8_t attribute);
  void appendRow(std::string& out, const ScreenGrid& grid, int row, int length);
  std::string leaveSequence(const ScreenGrid& grid) const;
  void send(const std::string& out);
  bool inputEchoes() const;

  TerminalCodes codes_;
  FdOutput output_;
  int input_ = 0;
  int errorOutput_ = 2;
  bool monochrome_ = false;
  bool inPlace_ = false;
  bool started_ = false;
  bool finished_ = false;
  std::array<Cell, ScreenGrid::kRows * ScreenGrid::kColumns> shown_{};
  bool shownValid_ = false;
  int attribute_ = -1;  // the terminal's current attribute; -1 unknown
  int cursorRow_ = -1;  // the terminal's cursor; -1 unknown
  int cursorColumn_ = -1;
  TerminalClock clock_;
  bool rang_ = false;
  bool changedSinceBell_ = false;
  std::chrono::steady_clock::time_point lastBell_{};
};

}  // namespace kelmora::platform
