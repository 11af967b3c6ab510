// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing the grid on the terminal: changed cells in place, or whole lines on
// a terminal that cannot address its cursor or is smaller than the screen.
#include "platform/terminal/terminal_view.h"

#include <termios.h>
#include <unistd.h>

#include "platform/screen/cp437.h"
#include "platform/screen/screen_dump.h"
#include "platform/terminal/terminal_restore.h"

namespace kelmora::platform {

namespace {

constexpr int kRows = ScreenGrid::kRows;
constexpr int kColumns = ScreenGrid::kColumns;

bool sameCell(const Cell& a, const Cell& b) {
  return a.character == b.character && a.attribute == b.attribute;
}

}  // namespace

TerminalView::TerminalView(const TerminalOptions& options)
    : codes_(options.type, options.output, options.columns, options.lines),
      output_(options.output),
      input_(options.input),
      errorOutput_(options.errorOutput),
      monochrome_(options.videoMode == 7),
      clock_(options.clock) {
  inPlace_ = fitsScreen();
}

bool TerminalView::fitsScreen() const {
  return codes_.canPosition() && codes_.columns() >= kColumns && codes_.lines() >= kRows;
}

// After a stop and continue, or a resize, what the terminal shows is unknown:
// a terminal that still holds the screen is cleared and drawn anew from the
// next change on; a smaller one gets the screen as lines from now on.
void TerminalView::resync(std::string& out) {
  if (!started_ || !takeTerminalChange()) return;
  codes_.refreshSize(output_.fd());
  inPlace_ = fitsScreen();
  attribute_ = -1;
  cursorRow_ = -1;
  cursorColumn_ = -1;
  shownValid_ = false;
  if (!inPlace_) return;
  clearScreen(out);
}

// Clears the terminal to normal blanks with the cursor home, so that what it
// shows is known again.
void TerminalView::clearScreen(std::string& out) {
  codes_.normal(out);
  codes_.clear(out);
  shown_.fill(Cell{' ', 0x07});
  shownValid_ = true;
  attribute_ = 0x07;
  cursorRow_ = 0;
  cursorColumn_ = 0;
}

void TerminalView::resume(const ScreenGrid& grid) {
  if (started_ && !finished_ && terminalChangePending()) beforeInput(grid);
}

TerminalView::~TerminalView() {
  if (started_ && !finished_) {
    std::string out;
    codes_.normal(out);
    codes_.showCursor(out);
    out += '\n';
    send(out);
    disarmTerminalRestore();
  }
}

void TerminalView::start(std::string& out) {
  started_ = true;
  armTerminalRestore(output_.fd());
  if (!inPlace_) return;
  clearScreen(out);
}

void TerminalView::setAttribute(std::string& out, std::uint8_t attribute) {
  if (attribute_ == attribute) return;
  codes_.attribute(out, attribute, monochrome_);
  attribute_ = attribute;
}

void TerminalView::drawChanges(std::string& out, const ScreenGrid& grid) {
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const Cell& cell = grid.at(row, column);
      Cell& shown = shown_[row * kColumns + column];
      if (shownValid_ && sameCell(cell, shown)) continue;
      if (row == kRows - 1 && column == kColumns - 1 && codes_.lastCellScrolls() &&
          codes_.lines() == kRows) {
        continue;  // writing it would scroll the whole screen
      }
      if (cursorRow_ != row || cursorColumn_ != column) codes_.moveTo(out, row, column);
      setAttribute(out, cell.attribute);
      appendCp437(out, cell.character);
      shown = cell;
      cursorRow_ = row;
      cursorColumn_ = column + 1 < kColumns ? column + 1 : -1;  // the margin is unknown
    }
  }
  shownValid_ = true;
}

void TerminalView::appendRow(std::string& out, const ScreenGrid& grid, int row, int length) {
  for (int column = 0; column < length; ++column) {
    const Cell& cell = grid.at(row, column);
    setAttribute(out, cell.attribute);
    appendCp437(out, cell.character);
  }
  setAttribute(out, 0x07);
}

std::string TerminalView::leaveSequence(const ScreenGrid& grid) const {
  std::string out;
  codes_.normal(out);
  codes_.showCursor(out);
  if (!inPlace_) {
    out += '\n';
    return out;
  }
  const int below = lastTextRow(grid) + 1;
  if (below < codes_.lines()) {
    codes_.moveTo(out, below, 0);
  } else {
    codes_.moveTo(out, codes_.lines() - 1, 0);
    out += '\n';
  }
  return out;
}

void TerminalView::send(const std::string& out) {
  if (out.empty() || output_.broken()) return;
  const bool written = output_.write(out);
  if (!written && isatty(errorOutput_) == 1) {
    // The terminal may have been left mid-way; put it right through the
    // error output, which usually is the same terminal.
    std::string reset;
    codes_.normal(reset);
    codes_.showCursor(reset);
    reset += '\n';
    writeAll(errorOutput_, reset.data(), reset.size());
  }
}

bool TerminalView::inputEchoes() const {
  termios settings{};
  return isatty(input_) == 1 && tcgetattr(input_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

void TerminalView::update(const ScreenGrid& grid) {
  changedSinceBell_ = true;
  if (finished_) return;
  std::string out;
  if (!started_) start(out);
  resync(out);
  if (!inPlace_) return;
  drawChanges(out, grid);
  send(out);
  setTerminalRestore(leaveSequence(grid));
}

void TerminalView::bell(const ScreenGrid& grid) {
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  const bool joined = rang_ && (!changedSinceBell_ || now - lastBell_ < kBellJoin);
  const bool changed = changedSinceBell_;
  update(grid);  // the screen as it stands when the bell sounds
  changedSinceBell_ = changed;
  if (joined) return;
  rang_ = true;
  changedSinceBell_ = false;
  lastBell_ = now;
  std::string out;
  codes_.ringBell(out);
  send(out);
}

void TerminalView::beforeInput(const ScreenGrid& grid) {
  std::string out;
  if (!started_) start(out);
  resync(out);
  const CursorPosition at = grid.cursor();
  const int row = at.row < kRows ? at.row : kRows - 1;
  const int column = at.column < kColumns ? at.column : kColumns - 1;
  if (inPlace_) {
    drawChanges(out, grid);
    codes_.moveTo(out, row, column);
    cursorRow_ = row;
    cursorColumn_ = column;
  } else {
    for (int line = 0; line < row; ++line) {
      appendRow(out, grid, line, rowTextLength(grid, line));
      out += '\n';
    }
    appendRow(out, grid, row, column);
  }
  setAttribute(out, 0x07);
  codes_.normal(out);
  codes_.showCursor(out);
  send(out);
  setTerminalRestore(leaveSequence(grid));
}

void TerminalView::afterInput() {
  const bool echoed = inputEchoes();
  if (inPlace_) {
    // The terminal's own echo has moved things: draw everything again.
    shownValid_ = false;
    cursorRow_ = -1;
    cursorColumn_ = -1;
    attribute_ = -1;
  } else if (!echoed) {
    send("\n");
  }
}

void TerminalView::finish(const ScreenGrid& grid) {
  if (finished_) return;
  std::string out;
  if (!started_) start(out);
  resync(out);
  if (inPlace_) {
    drawChanges(out, grid);
    out += leaveSequence(grid);
  } else {
    const int last = lastTextRow(grid);
    for (int row = 0; row <= last; ++row) {
      appendRow(out, grid, row, rowTextLength(grid, row));
      out += '\n';
    }
    codes_.normal(out);
    codes_.showCursor(out);
  }
  send(out);
  finished_ = true;
  disarmTerminalRestore();
}

}  // namespace kelmora::platform
