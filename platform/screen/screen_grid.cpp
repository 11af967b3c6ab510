// SPDX-License-Identifier: GPL-3.0-or-later
// Cell-level effects of BIOS video services 09h, 06h and 07h.
#include "platform/screen/screen_grid.h"

#include <algorithm>
#include <utility>

namespace kelmora::platform {

ScreenGrid::ScreenGrid() { cells_.fill(Cell{}); }

// Writes from the cursor rightwards without moving it, and stops at the row's end instead of
// wrapping: at column 78 a count of 5 fills columns 78 and 79 only.
void ScreenGrid::writeCharAttr(std::uint8_t character, std::uint8_t attr, std::uint16_t count) {
  if (cursor_.row >= kRows) return;
  for (int column = cursor_.column; count > 0 && column < kColumns; ++column, --count) {
    cell(cursor_.row, column) = Cell{character, attr};
  }
}

void ScreenGrid::writeCharOnly(std::uint8_t character) {
  if (cursor_.row < kRows && cursor_.column < kColumns) {
    cell(cursor_.row, cursor_.column).character = character;
  }
}

// Both left and right are included. Columns are not checked here, so callers pass a window already
// clamped.
void ScreenGrid::blankRow(int row, int left, int right, std::uint8_t fill) {
  for (int column = left; column <= right; ++column) cell(row, column) = Cell{' ', fill};
}

namespace {
// Clamps a window to the screen; false when nothing of it is on the screen.
bool clampWindow(CursorPosition& upperLeft, CursorPosition& lowerRight) {
  // Only the lower right corner is cut back. A window wholly off the screen then fails the same
  // comparison as an inverted one: rows 30 to 40 become 30 to 24.
  lowerRight.row = std::min<std::uint8_t>(lowerRight.row, ScreenGrid::kRows - 1);
  lowerRight.column = std::min<std::uint8_t>(lowerRight.column, ScreenGrid::kColumns - 1);
  return upperLeft.row <= lowerRight.row && upperLeft.column <= lowerRight.column;
}
}  // namespace

void ScreenGrid::scrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                          std::uint8_t fill) {
  if (!clampWindow(upperLeft, lowerRight)) return;
  const int height = lowerRight.row - upperLeft.row + 1;
  // Zero lines, or at least the window's height, blanks it all: for rows 5 to 9, lines of 0 or 7
  // give a shift of 5, which puts every source row past row 9.
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  // Top to bottom, so each source row, which lies below, is copied before it is itself
  // overwritten.
  for (int row = upperLeft.row; row <= lowerRight.row; ++row) {
    const int source = row + shift;
    if (source <= lowerRight.row) {
      // The end is one past the last cell, since right is included. The shift is at least 1, so
      // source and target are different rows and never overlap.
      std::copy(&cell(source, upperLeft.column), &cell(source, lowerRight.column) + 1,
                &cell(row, upperLeft.column));
    } else {
      blankRow(row, upperLeft.column, lowerRight.column, fill);
    }
  }
}

void ScreenGrid::scrollDown(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                            std::uint8_t fill) {
  if (!clampWindow(upperLeft, lowerRight)) return;
  const int height = lowerRight.row - upperLeft.row + 1;
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  // Bottom to top, the reverse of scrollUp, because the source rows now lie above their targets;
  // the other order would repeat the top rows down the window.
  for (int row = lowerRight.row; row >= upperLeft.row; --row) {
    const int source = row - shift;
    if (source >= upperLeft.row) {
      std::copy(&cell(source, upperLeft.column), &cell(source, lowerRight.column) + 1,
                &cell(row, upperLeft.column));
    } else {
      blankRow(row, upperLeft.column, lowerRight.column, fill);
    }
  }
}

std::vector<CursorPosition> ScreenGrid::takeBells() { return std::exchange(bells_, {}); }

}  // namespace kelmora::platform
