// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the grid out as the cells dump and as plain text.
#include "platform/screen/screen_dump.h"

#include "platform/screen/cp437.h"

namespace kelmora::platform {

namespace {

void appendPosition(std::string& out, const char* label, CursorPosition at) {
  out += label;
  out += ' ';
  out += std::to_string(at.row);
  out += ' ';
  out += std::to_string(at.column);
  out += '\n';
}

}  // namespace

// Counts back from column 80 while the cell just left of the count is blank. Only the character
// decides, so a coloured blank is trimmed too; a wholly blank row gives 0.
int rowTextLength(const ScreenGrid& grid, int row) {
  int length = ScreenGrid::kColumns;
  while (length > 0 && cp437IsBlank(grid.at(row, length - 1).character)) --length;
  return length;
}

int lastTextRow(const ScreenGrid& grid) {
  for (int row = ScreenGrid::kRows - 1; row >= 0; --row) {
    if (rowTextLength(grid, row) > 0) return row;
  }
  return -1;
}

std::string cellsDump(const ScreenGrid& grid, std::string_view header,
                      const std::vector<CursorPosition>& bells) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Room for 25 * (240 + 160 + 2) + 64 = 10114 bytes: three bytes a glyph, two hex digits an
  // attribute and two line ends a row. The 64 is for the header and the closing lines; more bells
  // than fit just make the string grow.
  out.reserve(ScreenGrid::kRows * (3 * ScreenGrid::kColumns + 2 * ScreenGrid::kColumns + 2) + 64);
  out += header;
  out += '\n';
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int column = 0; column < ScreenGrid::kColumns; ++column) {
      appendCp437(out, grid.at(row, column).character);
    }
    out += '\n';
  }
  out += "attributes\n";
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int column = 0; column < ScreenGrid::kColumns; ++column) {
      const std::uint8_t attribute = grid.at(row, column).attribute;
      // High four bits first, so attribute 0x07 is written as "07".
      out += kHex[attribute >> 4];
      out += kHex[attribute & 0x0F];
    }
    out += '\n';
  }
  appendPosition(out, "cursor", grid.cursor());
  for (const CursorPosition& bell : bells) appendPosition(out, "bell", bell);
  out += "end\n";
  return out;
}

std::size_t writeTextDump(const ScreenGrid& grid, char* out) {
  std::size_t length = 0;
  const int last = lastTextRow(grid);
  // On a blank screen last is -1, so the loop does not run and the length is 0.
  for (int row = 0; row <= last; ++row) {
    const int columns = rowTextLength(grid, row);
    for (int column = 0; column < columns; ++column) {
      // Nothing here checks the room left in out: the caller's kTextDumpMax bytes cover 25 rows of
      // 80 three-byte glyphs and a line end, 6025 in all.
      for (const char byte : cp437ToUtf8(grid.at(row, column).character)) out[length++] = byte;
    }
    out[length++] = '\n';
  }
  return length;
}

std::string textDump(const ScreenGrid& grid) {
  // The string must have its full size before writeTextDump fills it through the raw pointer; the
  // resize then cuts it to the bytes written.
  std::string out(kTextDumpMax, '\0');
  out.resize(writeTextDump(grid, out.data()));
  return out;
}

}  // namespace kelmora::platform
