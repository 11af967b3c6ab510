// SPDX-License-Identifier: GPL-3.0-or-later
// The end of a text-mode run by SIGINT, SIGTERM or SIGHUP: the handler writes
// the text of the grid as it stands, so that the report so far reaches
// standard output, and ends the process with 128 + the signal number. A
// second such signal while it writes (to a pipe nobody reads) ends the
// process at once.
#pragma once

#include "platform/screen/screen_grid.h"

namespace kelmora::platform {

// Installs the handlers for `grid`, whose text goes to `fd`; a grid armed
// later takes the place of an earlier one.
void armSignalReport(const ScreenGrid& grid, int fd);
// Puts the previous handlers back when `grid` is the one armed.
void disarmSignalReport(const ScreenGrid& grid);

}  // namespace kelmora::platform
