// SPDX-License-Identifier: GPL-3.0-or-later
// The pause shown on the keyboard's terminal when standard output is not one.
#include "platform/terminal/pause_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/screen/cp437.h"
#include "platform/screen/screen_dump.h"

namespace kelmora::platform {

namespace {

// Compares the device numbers of the character devices, so two descriptors opened separately on
// one terminal still match.
bool sameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return isatty(b) == 1 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
         S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

}  // namespace

// Gives a view only when input is a terminal and output is not. Error output is borrowed if it is
// that same terminal; otherwise the terminal is opened by name, and the view owns that descriptor.
// Null means no pause is shown.
std::unique_ptr<PauseView> PauseView::forStreams(int input, int output, int errorOutput) {
  if (isatty(input) != 1 || isatty(output) == 1) return nullptr;
  if (sameTerminal(input, errorOutput)) {
    return std::unique_ptr<PauseView>(new PauseView(input, errorOutput, false));
  }
  const char* name = ttyname(input);
  if (name == nullptr) return nullptr;
  const int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<PauseView>(new PauseView(input, fd, true));
}

PauseView::PauseView(int input, int fd, bool owned) : input_(input), owned_(owned), output_(fd) {}

PauseView::~PauseView() {
  // A borrowed error output must stay open for the rest of the program.
  if (owned_) close(output_.fd());
}

void PauseView::beforeInput(const ScreenGrid& grid) {
  const CursorPosition at = grid.cursor();
  // The grid keeps any cursor position it is given, so it is clamped here before cells are read by
  // it.
  const int row = at.row < ScreenGrid::kRows ? at.row : ScreenGrid::kRows - 1;
  const int column = at.column < ScreenGrid::kColumns ? at.column : ScreenGrid::kColumns - 1;
  auto text = [&grid](int line, int length) {
    std::string shown;
    for (int c = 0; c < length; ++c) appendCp437(shown, grid.at(line, c).character);
    return shown;
  };
  std::vector<std::string> rows;
  for (int line = 0; line < row; ++line) rows.push_back(text(line, rowTextLength(grid, line)));
  std::size_t first = 0;
  // Skips the leading rows that are unchanged since the last pause: after A, B, the rows A, B, C
  // print only C. Once the screen scrolls to B, C, the first row differs and both are printed.
  while (first < rows.size() && first < shownRows_.size() && rows[first] == shownRows_[first]) {
    ++first;
  }
  std::string out;
  for (std::size_t line = first; line < rows.size(); ++line) out += rows[line] + '\n';
  // The cursor's row goes out up to the cursor, blanks included and with no line end, so typing
  // follows the prompt. It is not kept in shownRows_, so it is printed whole once the cursor has
  // moved below it.
  out += text(row, column);
  output_.write(out);
  shownRows_ = std::move(rows);
}

void PauseView::afterInput() {
  termios settings{};
  const bool echoes = tcgetattr(input_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  // With echo on, the terminal shows the typed line end itself. Otherwise, or when the settings
  // cannot be read, one is written so that later text starts on a new line.
  if (!echoes) output_.write("\n");
}

}  // namespace kelmora::platform
