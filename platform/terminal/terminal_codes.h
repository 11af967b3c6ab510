// SPDX-License-Identifier: GPL-3.0-or-later
// The control strings of the user's terminal, taken from its terminfo entry:
// cursor addressing, attributes, the bell, and the terminal's size. An unknown
// or unsuitable type leaves a terminal that can only be given lines. Without
// the terminfo library, a terminal of any type but dumb takes VT100 codes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelmora::platform {

struct Terminfo;

class TerminalCodes {
 public:
  // type null: $TERM. A count of 0: the terminal's own size, or the
  // entry's when the descriptor is not a terminal.
  TerminalCodes(const char* type, int fd, int columnCount, int lineCount);
  ~TerminalCodes();
  TerminalCodes(const TerminalCodes&) = delete;
  TerminalCodes& operator=(const TerminalCodes&) = delete;

  bool known() const { return known_; }
  // Absolute cursor moves and clearing: what drawing in place needs.
  bool canPosition() const { return !cursorAddress_.empty() && !clearScreen_.empty(); }
  // Writing the bottom-right cell would scroll the screen.
  bool lastCellScrolls() const { return lastCellScrolls_; }
  int columns() const { return columns_; }
  int lines() const { return lines_; }
  // Takes the terminal's size again (after a resize), unless the size was
  // given at construction.
  void refreshSize(int fd);

  void moveTo(std::string& out, int row, int column) const;
  void clear(std::string& out) const;
  // Normal attributes (when the terminal has any), then the closest
  // rendering of a PC attribute byte.
  void attribute(std::string& out, std::uint8_t attribute, bool monochrome) const;
  void normal(std::string& out) const;
  void showCursor(std::string& out) const;
  void ringBell(std::string& out) const;

 private:
  void loadEntry(const char* type, int fd);
  void useVt100();

  const Terminfo* terminfo_ = nullptr;  // the library's functions; null without it
  bool known_ = false;
  bool lastCellScrolls_ = false;
  int columns_ = 80;
  int lines_ = 24;
  bool sizeGiven_ = false;
  std::string cursorAddress_;
  std::string clearScreen_;
  std::string exitAttributes_;
  std::string reverse_;
  std::string blink_;
  std::string bold_;
  std::string underline_;
  std::string cursorNormal_;
  std::string bell_;
  std::array<std::string, 8> foreground_{};
  std::array<std::string, 8> background_{};
  void* terminal_ = nullptr;  // the terminfo entry loaded for this terminal
};

}  // namespace kelmora::platform
