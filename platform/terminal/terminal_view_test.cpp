// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal view's bell: bursts of bells ring once, joined when the screen
// has not changed between them or when they come within a beep's length.
#include "platform/terminal/terminal_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kelmora::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Replays timed bells and screen changes through a TerminalView and counts the BEL bytes it wrote.
// The view writes to a temporary file and takes its time from the test, so no case has to wait.
// contentsOf reads through the descriptor the view wrote to, so it must seek back to the start
// first.
std::string contentsOf(std::FILE* file) {
  std::string all;
  char chunk[4096];
  ssize_t got = 0;
  lseek(fileno(file), 0, SEEK_SET);
  while ((got = read(fileno(file), chunk, sizeof chunk)) > 0) {
    all.append(chunk, static_cast<std::size_t>(got));
  }
  return all;
}

struct Event {
  enum class Kind { Bell, Change } kind = Kind::Bell;
  // Counted from the clock's start, not from the event before; repeats all happen at this same
  // instant.
  int atMs = 0;
  int times = 1;
};

TEST(TerminalViewBell, ABurstRingsOnce) {
  using Kind = Event::Kind;
  struct Case {
    const char* name;
    std::vector<Event> events;
    long rings;
  };
  // In the last case the bell at 0 rings and the 50 at 2 join it despite the change at 1; 900
  // rings after the change at 500, and 1001 rings because 901 changed the screen and 101 ms have
  // passed: three.
  const std::vector<Case> cases = {
      {"sixteen thousand bells with nothing between", {{Kind::Bell, 0, 16000}}, 1},
      {"a change between, within a beep's length",
       {{Kind::Bell, 0}, {Kind::Change, 10}, {Kind::Bell, 60}},
       1},
      {"a change between, after a beep's length",
       {{Kind::Bell, 0}, {Kind::Change, 10}, {Kind::Bell, 150}},
       2},
      {"no change between, however long after", {{Kind::Bell, 0}, {Kind::Bell, 5000}}, 1},
      {"bells each after a change and a pause",
       {{Kind::Bell, 0},
        {Kind::Change, 1},
        {Kind::Bell, 2, 50},
        {Kind::Change, 500},
        {Kind::Bell, 900},
        {Kind::Change, 901},
        {Kind::Bell, 1001}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    steady_clock::time_point now{};
    {
      TerminalOptions options;
      options.type = "xterm";
      options.output = fileno(out);
      options.input = -1;
      options.errorOutput = -1;
      options.columns = 80;
      options.lines = 25;
      // Captured by reference, so setting now below moves the view's time; now stands outside the
      // block to outlive the view.
      options.clock = [&now] { return now; };
      TerminalView view(options);
      ScreenGrid grid;
      std::uint8_t column = 0;
      for (const Event& event : c.events) {
        now = steady_clock::time_point{} + milliseconds(event.atMs);
        for (int i = 0; i < event.times; ++i) {
          if (event.kind == Kind::Bell) {
            view.bell(grid);
          } else {
            // A new column for each change: the same x in the same cell would leave the screen as
            // it was.
            grid.setCursor({0, column++});
            grid.writeCharAttr('x', 0x07, 1);
            view.update(grid);
          }
        }
      }
      view.finish(grid);
    }
    const std::string shown = contentsOf(out);
    std::fclose(out);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), c.rings);
  }
}

}  // namespace
}  // namespace kelmora::platform
