// SPDX-License-Identifier: GPL-3.0-or-later
// Console output and screen operations: every printed character goes through
// writeChars to the display driver; the screen operations call the BIOS video
// services directly. Nothing here takes memory from the runtime heap.
#include "runtime/console.h"

#include <cstring>

#include "runtime/display_driver.h"
#include "runtime/number_conversion.h"
#include "runtime/runtime_platform.h"

namespace kelmora::runtime {

namespace {

// The one constant run of blanks that blank output is taken from.
constexpr char kBlanks[] =
    "                                                                                ";
static_assert(sizeof kBlanks - 1 == 80);

constexpr std::uint8_t kLastRow = 24;
constexpr std::uint8_t kLastColumn = 79;
constexpr int kLineWidth = 80;
// The BIOS holds the column in a byte; a long highlighted print stops there.
constexpr int kHighestColumn = 255;

platform::CursorPosition readCursor() { return boundConsole().readCursor(activePage()); }

void placeCursor(int row, int column) {
  boundConsole().setCursor(activePage(),
                           {static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)});
}

void printWithAttribute(TextValue value, std::uint8_t attribute) {
  const std::uint16_t length = textPeekLength(value);
  const platform::CursorPosition at = readCursor();
  int column = at.column;
  const char* characters = value.chars();
  for (std::uint16_t i = 0; i < length; ++i) {
    boundConsole().writeCharAttr(activePage(), static_cast<std::uint8_t>(characters[i]), attribute,
                                 1);
    if (column < kHighestColumn) ++column;
    placeCursor(at.row, column);
  }
  textRelease(value);
}

void writeSink(const char* text, int count, void*) { writeChars(text, count); }

}  // namespace

void writeChars(const char* text, int count) {
  if (text == nullptr) return;
  if (count == -1) count = static_cast<int>(std::strlen(text));
  if (count <= 0) return;
  biosOutput(text, count);
}

void newLine() { writeChars("\n", 1); }

void printLine(const char* text) {
  writeChars(text, -1);
  newLine();
}

void printText(TextValue value) {
  const std::uint16_t length = textPeekLength(value);
  if (length != 0) writeChars(value.chars(), length);
  textRelease(value);
}

std::uint16_t getCursor() {
  const platform::CursorPosition at = readCursor();
  return static_cast<std::uint16_t>((at.row << 8) | at.column);
}

void setCursor(std::uint8_t row, std::uint8_t column) { placeCursor(row, column); }

void clearScreen() {
  boundConsole().scrollDown(0, {0, 0}, {kLastRow, kLastColumn}, textAttribute());
  setCursor(0, 0);
}

void cursorUp() {
  const platform::CursorPosition at = readCursor();
  if (at.row > 0) placeCursor(at.row - 1, at.column);
}

void clearToLineEnd() {
  const platform::CursorPosition at = readCursor();
  if (at.column >= kLineWidth) return;  // the cursor is expected within the line
  boundConsole().writeCharAttr(activePage(), ' ', textAttribute(),
                               static_cast<std::uint16_t>(kLineWidth - at.column));
}

void clearBelowCursor() {
  const platform::CursorPosition at = readCursor();
  if (at.row >= kLastRow) return;
  boundConsole().scrollDown(0, {static_cast<std::uint8_t>(at.row + 1), 0}, {kLastRow, kLastColumn},
                            textAttribute());
}

void printReverse(TextValue value) { printWithAttribute(value, kAttributeReverse); }
void printBlinking(TextValue value) { printWithAttribute(value, kAttributeBlinking); }

namespace print_detail {

void printPlain(const char* text) { writeChars(text, -1); }

void printNumber(std::int32_t value) {
  // Sign position, then the digits of the magnitude, most significant first.
  char digits[12];
  char* end = digits + sizeof digits;
  char* first = end;
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  *--first = value < 0 ? '-' : ' ';
  writeChars(first, static_cast<int>(end - first));
}

void printReal(double value) { formatReal(value, writeSink, nullptr); }

void printBlank() { writeChars(kBlanks, 1); }

}  // namespace print_detail

}  // namespace kelmora::runtime
