// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal screen in a real terminal: screen_demo runs in a tmux pane;
// the pane must show the glyphs and attributes, the cursor at the pause, and
// after Ctrl-C or a normal end a clean terminal with a usable prompt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/tmux_pane.h"

namespace {

using kelmora::testing::haveTmux;
using kelmora::testing::splitLines;
using kelmora::testing::TmuxPane;

const std::string kDemo = std::string(KELMORA_BINARY_DIR) + "/screen_demo";
// The demo writes this prompt as the bytes 11 C4 C4 D9; the pane shows them as these UTF-8 glyphs.
// It is the last text drawn before the demo blocks for input, so its appearance means the whole
// screen can be compared.
const char* const kPause = "Press ◄──┘ to continue.";

class ScreenDemoInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    // An absent tmux skips the test, but an absent demo program fails it, so a broken build cannot
    // pass as a skip.
    ASSERT_EQ(access(kDemo.c_str(), X_OK), 0) << kDemo << " has not been built";
  }
};

TEST_F(ScreenDemoInTmux, ShowsGlyphsAndAttributesAndCtrlCLeavesACleanTerminal) {
  TmuxPane pane(80, 25);
  ASSERT_TRUE(pane.waitFor("$"));
  pane.type("'" + kDemo + "'");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor(kPause)) << pane.text();

  const std::vector<std::string> rows = splitLines(pane.text());
  ASSERT_GE(rows.size(), 11u);
  // Row 6 ends without the blank that the demo prints after "blinking text"; the comparison below
  // is exact, so trailing blanks count.
  const std::vector<std::string> expected = {
      "╔════════════════╗",
      "║  screen demo   ║",
      "╚════════════════╝",
      "┌─┬─┐ ☺ ☻ ♥ ♦ ♣ ♠ ← → ↑ ↓ ░▒▓█",
      "└─┴─┘ αßΓπ ± ° √ ⌂ «»",
      "",
      "Normal, then reverse video and blinking text",
      "Numbers:-32768 and a real 3.3",
      "A bell rings here.",
      "",
      "Press ◄──┘ to continue.",
  };
  for (std::size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(rows[row], expected[row]) << "row " << row;
  }
  const std::vector<std::string> coloured = splitLines(pane.attributes());
  ASSERT_GE(coloured.size(), 7u);
  EXPECT_NE(coloured[6].find("\x1b[7m reverse video \x1b[0m"), std::string::npos) << coloured[6];
  EXPECT_NE(coloured[6].find("\x1b[5m blinking text"), std::string::npos) << coloured[6];
  // The box is drawn before any attribute is used, so an escape in row 0 would mean that one
  // leaked into plain text.
  EXPECT_EQ(coloured[0].find('\x1b'), std::string::npos) << coloured[0];
  // At the pause the terminal cursor stands after the prompt and its blank.
  EXPECT_EQ(pane.format("#{cursor_y} #{cursor_x} #{cursor_flag}"), "10 24 1");

  pane.keys("C-c");
  ASSERT_TRUE(pane.waitForShell()) << pane.text();
  // The shell must work out both values, so the echoed command line cannot satisfy the wait below:
  // it holds "ok-$((1+1))", and only the output holds "ok-2". Status 130 is 128 + 2, the shell's
  // convention for an end by SIGINT.
  pane.type("echo ok-$((1+1)) status-$?");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("ok-2 status-130")) << pane.text();
  const std::vector<std::string> after = splitLines(pane.attributes());
  std::size_t okRow = 0;
  while (okRow < after.size() && after[okRow] != "ok-2 status-130") ++okRow;
  // When the loop finds no such row, okRow equals the size and this stops the test before the rows
  // around it are read.
  ASSERT_LT(okRow + 1, after.size()) << pane.attributes();
  EXPECT_EQ(after[okRow - 1], "$ echo ok-$((1+1)) status-$?");  // the prompt below the report
  EXPECT_EQ(after[okRow + 1], "$");  // no attribute lingers on the prompt
  EXPECT_EQ(splitLines(pane.text())[10].rfind(kPause, 0), 0u);  // the report stays
  EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
}

TEST_F(ScreenDemoInTmux, ANormalEndLeavesTheReportAndThePromptBelowIt) {
  TmuxPane pane(80, 25);
  ASSERT_TRUE(pane.waitFor("$"));
  // The echo is queued on the same command line so that $? is the demo's own status, with no
  // prompt in between.
  pane.type("'" + kDemo + "'; echo status-$?");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor(kPause)) << pane.text();
  pane.type("some words");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("status-0")) << pane.text();
  const std::vector<std::string> rows = splitLines(pane.text());
  ASSERT_GE(rows.size(), 14u);
  EXPECT_EQ(rows[10], std::string(kPause) + " some words");
  EXPECT_EQ(rows[11], "You typed \"some words\".");
  EXPECT_EQ(rows[12], "status-0");
  EXPECT_EQ(rows[13], "$");
  EXPECT_EQ(splitLines(pane.attributes())[13], "$");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
}

TEST_F(ScreenDemoInTmux, ASmallTerminalStillShowsTheWholeReport) {
  // The report, the reply line, the status and the prompt take 14 rows, so 12 cannot hold them and
  // the top scrolls off; the check therefore reads the history too.
  TmuxPane pane(60, 12);
  ASSERT_TRUE(pane.waitFor("$"));
  pane.type("'" + kDemo + "'; echo status-$?");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor(kPause)) << pane.text();
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("status-0")) << pane.text();
  const std::string all = pane.textWithHistory();
  // Searching from the last box top makes every line below belong to one drawing, even if the
  // history holds an earlier one.
  const std::size_t last = all.rfind("╔════════════════╗");
  ASSERT_NE(last, std::string::npos) << all;
  const std::string report = all.substr(last);
  for (const char* line : {"║  screen demo   ║", "Normal, then reverse video and blinking text",
                           "Numbers:-32768 and a real 3.3", "You typed \"\".", "status-0"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
}

}  // namespace
