// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated screen and keyboard on Linux: BIOS and DOS effects on the grid,
// the echo of typed lines, and the three ways the screen reaches the user.
#include "platform/host/host_screen.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/host/signal_report.h"
#include "platform/screen/cp437.h"
#include "platform/screen/screen_dump.h"

namespace kelmora::platform {

namespace {
constexpr CursorPosition kScreenCorner{ScreenGrid::kRows - 1, ScreenGrid::kColumns - 1};
}  // namespace

HostScreen::HostScreen(ScreenMode mode, std::uint8_t videoMode, const HostStreams& streams)
    : mode_(mode), videoMode_(videoMode), input_(streams.input), output_(streams.output) {
  FdOutput::ignoreBrokenPipes();
  if (mode_ == ScreenMode::Terminal) {
    TerminalOptions options;
    options.type = streams.terminalType;
    options.output = streams.output;
    options.input = streams.input;
    options.errorOutput = streams.errorOutput;
    options.columns = streams.terminalColumns;
    options.lines = streams.terminalLines;
    options.videoMode = videoMode;
    terminal_ = std::make_unique<TerminalView>(options);
  } else {
    pauseView_ = PauseView::forStreams(streams.input, streams.output, streams.errorOutput);
  }
  // A signal that ends a text-mode run still writes the report so far.
  if (mode_ == ScreenMode::Text) armSignalReport(grid_, streams.output);
}

HostScreen::~HostScreen() { disarmSignalReport(grid_); }

VideoModeInfo HostScreen::readVideoMode() {
  VideoModeInfo info;
  info.mode = videoMode_;
  info.columns = (videoMode_ <= 1) ? 40 : 80;
  info.page = 0;
  return info;
}

CursorPosition HostScreen::readCursor(std::uint8_t) { return grid_.cursor(); }

void HostScreen::setCursor(std::uint8_t, CursorPosition at) { grid_.setCursor(at); }

void HostScreen::changed() {
  if (terminal_) terminal_->update(grid_);
}

void HostScreen::writeCharAttr(std::uint8_t, std::uint8_t character, std::uint8_t attr,
                               std::uint16_t count) {
  grid_.writeCharAttr(character, attr, count);
  changed();
}

void HostScreen::scrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                          std::uint8_t fill) {
  scrollGridUp(lines, upperLeft, lowerRight, fill);
  changed();
}

// In text mode the rows that leave the top of the screen are part of the
// report: they go out before the scroll drops them. A count of 0 blanks the
// window, which the program does on purpose, so nothing leaves then.
void HostScreen::scrollGridUp(std::uint8_t lines, CursorPosition upperLeft,
                              CursorPosition lowerRight, std::uint8_t fill) {
  if (mode_ == ScreenMode::Text && lines > 0 && upperLeft.row == 0 && upperLeft.column == 0 &&
      upperLeft.row <= lowerRight.row) {
    const int height = std::min<int>(lowerRight.row, ScreenGrid::kRows - 1) + 1;
    const int width = std::min<int>(lowerRight.column, ScreenGrid::kColumns - 1) + 1;
    std::string out;
    for (int row = 0; row < std::min<int>(lines, height); ++row) {
      const int length = std::min(rowTextLength(grid_, row), width);
      for (int column = 0; column < length; ++column)
        appendCp437(out, grid_.at(row, column).character);
      out += '\n';
    }
    output_.write(out);
  }
  grid_.scrollUp(lines, upperLeft, lowerRight, fill);
}

void HostScreen::scrollDown(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                            std::uint8_t fill) {
  grid_.scrollDown(lines, upperLeft, lowerRight, fill);
  changed();
}

void HostScreen::displayOutput(std::uint8_t character) {
  if (character == 7) {
    grid_.ringBell();
    if (terminal_) terminal_->bell(grid_);
    if (mode_ != ScreenMode::Cells) grid_.takeBells();  // only the dumps list them
    return;
  }
  echo(character);
  changed();
}

// DOS echo, teletype style: the character keeps the cell's attribute, the
// cursor advances, wraps after column 79 and scrolls on the bottom row.
void HostScreen::echo(std::uint8_t character) {
  CursorPosition at = grid_.cursor();
  auto nextRow = [&] {
    at.column = 0;
    if (at.row + 1 < ScreenGrid::kRows) {
      ++at.row;
    } else {
      at.row = ScreenGrid::kRows - 1;
      scrollGridUp(1, {0, 0}, kScreenCorner, 0x07);
    }
  };
  if (at.column >= ScreenGrid::kColumns) nextRow();  // left beyond the edge by a print
  grid_.setCursor(at);
  grid_.writeCharOnly(character);
  if (++at.column >= ScreenGrid::kColumns) nextRow();
  grid_.setCursor(at);
}

// One line of input: its end (LF or CR LF) is not kept, nor anything past the
// limit; the end of input counts as an empty line, and a line that runs on
// past kLineBound bytes without an end is taken as entered there (the byte
// past the bound starts the next line). Standard input is read in blocks;
// what follows the line waits for the next one.
std::size_t HostScreen::readLine(std::uint8_t* characters, std::size_t limit) {
  std::size_t length = 0;
  std::size_t taken = 0;  // bytes of the line, its end not counted
  bool pendingReturn = false;
  auto keep = [&](std::uint8_t character) {
    if (length < limit) characters[length++] = character;
  };
  for (;;) {
    if (inputAt_ == inputEnd_ && !refillInput()) break;
    const std::uint8_t byte = inputBlock_[inputAt_];
    if (byte != '\n' && taken == kLineBound) {
      if (pendingReturn) keep('\r');  // no LF came after it
      break;
    }
    ++inputAt_;
    if (byte == '\n') break;
    ++taken;
    if (pendingReturn) keep('\r');
    pendingReturn = byte == '\r';
    if (!pendingReturn) keep(byte);
  }
  return length;
}

bool HostScreen::refillInput() {
  if (inputEnded_) return false;
  for (;;) {
    // The wait comes back early when a signal arrives: after a stop and
    // continue, or a resize, the screen is drawn again before waiting on.
    pollfd ready{input_, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
      if (terminal_) terminal_->resume(grid_);
      continue;
    }
    const ssize_t got = ::read(input_, inputBlock_.data(), inputBlock_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      inputEnded_ = true;
      return false;
    }
    inputAt_ = 0;
    inputEnd_ = static_cast<std::size_t>(got);
    return true;
  }
}

void HostScreen::bufferedInput(std::uint8_t* buffer) {
  const std::size_t capacity = buffer[0];
  if (capacity == 0) return;
  if (mode_ == ScreenMode::Cells)
    output_.write(cellsDump(grid_, "screen input", grid_.takeBells()));
  if (terminal_) terminal_->beforeInput(grid_);
  if (pauseView_) pauseView_->beforeInput(grid_);
  const std::size_t length = readLine(buffer + 2, std::min(kLineLimit, capacity - 1));
  if (terminal_) terminal_->afterInput();
  if (pauseView_) pauseView_->afterInput();
  buffer[1] = static_cast<std::uint8_t>(length);
  buffer[2 + length] = '\r';
  for (std::size_t i = 0; i < length; ++i) echo(buffer[2 + i]);
  grid_.setCursor({grid_.cursor().row, 0});  // the echo of the carriage return
  changed();
}

int HostScreen::outputFailure() const {
  if (output_.failedBadly()) return output_.failure();
  if (terminal_ && terminal_->output().failedBadly()) return terminal_->output().failure();
  return 0;
}

void HostScreen::finish(int status) {
  if (finished_) return;
  finished_ = true;
  switch (mode_) {
    case ScreenMode::Cells:
      output_.write(cellsDump(grid_, "screen exit " + std::to_string(status), grid_.takeBells()));
      break;
    case ScreenMode::Text:
      disarmSignalReport(grid_);
      output_.write(textDump(grid_));
      break;
    case ScreenMode::Terminal:
      terminal_->finish(grid_);
      break;
  }
}

}  // namespace kelmora::platform
