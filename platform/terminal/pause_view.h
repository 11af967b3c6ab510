// SPDX-License-Identifier: GPL-3.0-or-later
// The screen at a pause, shown on the terminal the keyboard is while the
// report itself goes to a pipe or a file, so that a waiting run never looks
// hung.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/screen/screen_grid.h"
#include "platform/terminal/fd_output.h"

namespace kelmora::platform {

class PauseView {
 public:
  // A view when `input` is a terminal and `output` is not; it writes to
  // `errorOutput` when that is the same terminal, else to the terminal
  // opened anew. Null when there is no such terminal to show the pause on.
  static std::unique_ptr<PauseView> forStreams(int input, int output, int errorOutput);

  ~PauseView();
  PauseView(const PauseView&) = delete;
  PauseView& operator=(const PauseView&) = delete;

  // The rows so far as lines, the prompt's row up to the cursor, where the
  // terminal's own echo of the typed line then follows. At a later pause the
  // rows the terminal shows already, unchanged above the first new one, are
  // not written again, so the terminal reads as one transcript.
  void beforeInput(const ScreenGrid& grid);
  // Ends the line when the terminal did not echo the Enter itself.
  void afterInput();

 private:
  PauseView(int input, int fd, bool owned);

  int input_ = -1;
  bool owned_ = false;
  FdOutput output_;
  std::vector<std::string> shownRows_;  // the rows above the last prompt, as shown
};

}  // namespace kelmora::platform
