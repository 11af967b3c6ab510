// SPDX-License-Identifier: GPL-3.0-or-later
// The pause shown on the keyboard's terminal (a pseudo-terminal here) while
// standard output is a pipe: which descriptor it goes to, and what it shows.
#include "platform/terminal/pause_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kelmora::platform {
namespace {

// A pseudo-terminal: the program's side (the keyboard) and the user's side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    user_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (user_ >= 0 && grantpt(user_) == 0 && unlockpt(user_) == 0) {
      program_ = open(ptsname(user_), O_RDWR | O_NOCTTY);
    }
  }
  ~PseudoTerminal() {
    if (program_ >= 0) close(program_);
    if (user_ >= 0) close(user_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int program() const { return program_; }
  // What the terminal shows, as far as it has arrived.
  std::string shown() const {
    std::string text;
    char chunk[4096];
    pollfd ready{user_, POLLIN, 0};
    while (poll(&ready, 1, 200) > 0) {
      const ssize_t got = read(user_, chunk, sizeof chunk);
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int user_ = -1;
  int program_ = -1;
};

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  ~Pipe() {
    close(ends[0]);
    close(ends[1]);
  }
  int ends[2] = {-1, -1};
};

ScreenGrid gridWithPrompt() {
  ScreenGrid grid;
  const std::string first = "Found: COMMAND.COM   ";
  for (std::size_t i = 0; i < first.size(); ++i) {
    grid.setCursor({0, static_cast<std::uint8_t>(i)});
    grid.writeCharAttr(static_cast<std::uint8_t>(first[i]), 0x70, 1);
  }
  const std::string prompt = "Press \x11\xC4\xC4\xD9 to continue.";
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    grid.setCursor({2, static_cast<std::uint8_t>(i)});
    grid.writeCharAttr(static_cast<std::uint8_t>(prompt[i]), 0x07, 1);
  }
  grid.setCursor({2, static_cast<std::uint8_t>(prompt.size() + 1)});
  return grid;
}

TEST(PauseView, ShowsTheRowsAndThePromptOnTheKeyboardsTerminal) {
  struct Case {
    const char* name;
    bool errorOutputIsTheTerminal;
  };
  for (const Case& c :
       {Case{"through standard error", true}, Case{"through the terminal opened anew", false}}) {
    SCOPED_TRACE(c.name);
    PseudoTerminal terminal;
    ASSERT_GE(terminal.program(), 0);
    Pipe output, errors;
    const int errorOutput = c.errorOutputIsTheTerminal ? terminal.program() : errors.ends[1];
    auto view = PauseView::forStreams(terminal.program(), output.ends[1], errorOutput);
    ASSERT_NE(view, nullptr);
    view->beforeInput(gridWithPrompt());
    // The terminal maps the line ends to CR LF; the cursor stays after the prompt.
    EXPECT_EQ(terminal.shown(), "Found: COMMAND.COM\r\n\r\nPress ◄──┘ to continue. ");
    view->afterInput();  // the terminal echoes the Enter itself
    termios settings{};
    ASSERT_EQ(tcgetattr(terminal.program(), &settings), 0);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(terminal.program(), TCSANOW, &settings), 0);
    view->afterInput();
    EXPECT_EQ(terminal.shown(), "\r\n");
    // The next pause: only what follows the rows shown already, unchanged.
    ScreenGrid next = gridWithPrompt();
    const std::string advice = "Advice";
    for (std::size_t i = 0; i < 8; ++i) {
      next.setCursor({2, static_cast<std::uint8_t>(i)});
      next.writeCharAttr(i < advice.size() ? static_cast<std::uint8_t>(advice[i]) : ' ', 0x07, 1);
    }
    next.setCursor({4, 0});
    next.writeCharAttr('P', 0x07, 1);
    next.setCursor({4, 1});
    view->beforeInput(next);
    EXPECT_EQ(terminal.shown(), "Advice  ─┘ to continue.\r\n\r\nP");
    pollfd nothing[2] = {{output.ends[0], POLLIN, 0}, {errors.ends[0], POLLIN, 0}};
    EXPECT_EQ(poll(nothing, 2, 0), 0);  // neither the report nor the error output got any of it
  }
}

TEST(PauseView, NoneWithoutATerminalKeyboardOrWithTheReportOnTheTerminal) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.program(), 0);
  Pipe pipe;
  EXPECT_EQ(PauseView::forStreams(pipe.ends[0], pipe.ends[1], terminal.program()), nullptr);
  EXPECT_EQ(PauseView::forStreams(terminal.program(), terminal.program(), terminal.program()),
            nullptr);
}

}  // namespace
}  // namespace kelmora::platform
