// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated screen and keyboard on Linux, the console of the Linux host:
// the cell grid, shown on the terminal live, or dumped as text or cells;
// lines of standard input as the keyboard.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/console.h"
#include "platform/host/settings.h"
#include "platform/screen/screen_grid.h"
#include "platform/terminal/fd_output.h"
#include "platform/terminal/pause_view.h"
#include "platform/terminal/terminal_view.h"

namespace kelmora::platform {

// Where the screen and keyboard meet the host; tests give their own.
struct HostStreams {
  int input = 0;
  int output = 1;
  int errorOutput = 2;
  const char* terminalType = nullptr;  // null: $TERM
  int terminalColumns = 0;             // 0: the terminal's own size
  int terminalLines = 0;
};

class HostScreen final : public Console {
 public:
  // At most this many characters of an input line are kept.
  static constexpr std::size_t kLineLimit = 251;
  // A line without an end is taken as entered once it has run this long.
  static constexpr std::size_t kLineBound = 4096;

  HostScreen(ScreenMode mode, std::uint8_t videoMode, const HostStreams& streams = {});
  ~HostScreen() override;
  HostScreen(const HostScreen&) = delete;
  HostScreen& operator=(const HostScreen&) = delete;

  // The grid has one page: the page numbers are not looked at.
  VideoModeInfo readVideoMode() override;
  CursorPosition readCursor(std::uint8_t page) override;
  void setCursor(std::uint8_t page, CursorPosition at) override;
  void writeCharAttr(std::uint8_t page, std::uint8_t character, std::uint8_t attr,
                     std::uint16_t count) override;
  void scrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                std::uint8_t fill) override;
  void scrollDown(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                  std::uint8_t fill) override;
  void displayOutput(std::uint8_t character) override;
  // DOS 0Ah: one line of the input, echoed into the grid.
  void bufferedInput(std::uint8_t* buffer) override;
  // The end of the process: the last dump, the final text, or the terminal
  // left clean with the report on it.
  void finish(int status);

  const ScreenGrid& grid() const { return grid_; }
  // The errno of a write to standard output that failed other than by the
  // reader going away; 0 when there was none.
  int outputFailure() const;

 private:
  void changed();
  void scrollGridUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                    std::uint8_t fill);
  void echo(std::uint8_t character);
  std::size_t readLine(std::uint8_t* characters, std::size_t limit);
  // The next block of standard input; false at its end or on a failure.
  bool refillInput();

  ScreenMode mode_;
  std::uint8_t videoMode_;
  int input_ = 0;
  FdOutput output_;
  ScreenGrid grid_;
  std::unique_ptr<TerminalView> terminal_;
  std::unique_ptr<PauseView> pauseView_;  // text and cells modes, keyboard on a terminal
  bool finished_ = false;
  std::array<std::uint8_t, 4096> inputBlock_{};
  std::size_t inputAt_ = 0;  // the next byte of inputBlock_ to take
  std::size_t inputEnd_ = 0;
  bool inputEnded_ = false;
};

}  // namespace kelmora::platform
