// SPDX-License-Identifier: GPL-3.0-or-later
// The grid as text for standard output: the cells dump (characters,
// attributes, cursor and bells) and the plain text of the final screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/screen_grid.h"

namespace kelmora::platform {

// header is "screen input" or "screen exit STATUS".
std::string cellsDump(const ScreenGrid& grid, std::string_view header,
                      const std::vector<CursorPosition>& bells);
// Each row without its trailing blanks; rows after the last non-blank one
// are left out.
std::string textDump(const ScreenGrid& grid);
// The most bytes textDump can give: every cell three bytes, every row a line end.
inline constexpr std::size_t kTextDumpMax = ScreenGrid::kRows * (ScreenGrid::kColumns * 3 + 1);
// The same text written into `out` (room for kTextDumpMax bytes), giving its
// length; it allocates nothing, so a signal handler may call it.
std::size_t writeTextDump(const ScreenGrid& grid, char* out);
// The last row holding a visible character, or -1 for a blank screen.
int lastTextRow(const ScreenGrid& grid);
// Row length without trailing blanks.
int rowTextLength(const ScreenGrid& grid, int row);

}  // namespace kelmora::platform
