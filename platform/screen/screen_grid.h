// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated text screen: 80 x 25 cells of character and attribute, the
// cursor, and the bells sounded, changed only as the BIOS video services do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/platform_types.h"

namespace kelmora::platform {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};

class ScreenGrid {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  ScreenGrid();

  const Cell& at(int row, int column) const { return cells_[row * kColumns + column]; }
  CursorPosition cursor() const { return cursor_; }
  // The BIOS keeps whatever position it is given; cells beyond column 79 or
  // row 24 are dropped when written.
  void setCursor(CursorPosition at) { cursor_ = at; }
  void writeCharAttr(std::uint8_t character, std::uint8_t attr, std::uint16_t count);
  // Writes the character and keeps the cell's attribute, as DOS echo does.
  void writeCharOnly(std::uint8_t character);
  void scrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                std::uint8_t fill);
  void scrollDown(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                  std::uint8_t fill);
  void ringBell() { bells_.push_back(cursor_); }

  // Bells since the last call, in order, with the cursor where each sounded.
  std::vector<CursorPosition> takeBells();
  const std::vector<CursorPosition>& bells() const { return bells_; }

 private:
  Cell& cell(int row, int column) { return cells_[row * kColumns + column]; }
  void blankRow(int row, int left, int right, std::uint8_t fill);

  std::array<Cell, kRows * kColumns> cells_{};
  CursorPosition cursor_{};
  std::vector<CursorPosition> bells_;
};

}  // namespace kelmora::platform
