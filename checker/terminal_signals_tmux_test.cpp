// SPDX-License-Identifier: GPL-3.0-or-later
// The tampered sample at its pause in a real terminal, while the terminal is
// stopped, suspended or resized: SIGTERM ends the run at once even when its
// output waits on a stopped terminal (Ctrl-S); after Ctrl-Z and fg the screen
// is drawn again with the cursor at the prompt; a resize redraws it, or gives
// it as lines on a terminal now smaller than the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/expected_screens.h"
#include "testing/tmux_pane.h"

namespace {

using kelmora::testing::splitLines;
using kelmora::testing::TmuxPane;

const std::string& kPrompt = kelmora::testing::kPausePrompt;
const std::string kTopRow = kelmora::testing::titleBoxRows()[0];
// The last line of the report, after the pause.
const std::string kTotalRow = kelmora::testing::tamperedSampleVerdictRows().back();

class TerminalSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kelmora::testing::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    dir = std::filesystem::temp_directory_path() /
          ("kelmora-tmux-signals-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string source = KELMORA_SOURCE_DIR;
    ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-sample.sh' '" + dir.string() +
                           "/sample' --tampered")
                              .c_str()),
              0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Starts the check in the pane through a script that writes its process
  // id to a file, and waits for the pause.
  void startAtThePause(TmuxPane& pane) {
    std::ofstream(dir / "run.sh") << "cd '" << KELMORA_SOURCE_DIR << "'\necho $$ >'"
                                  << (dir / "pid").string()
                                  << "'\nKELMORA_DOS_VERSION=3.30 KELMORA_DRIVE_A='"
                                  << (dir / "sample").string() << "' exec '" << KELMORA_BINARY_DIR
                                  << "/kelmora' A:\n";
    ASSERT_TRUE(pane.waitFor("$"));
    pane.type("sh " + (dir / "run.sh").string() + "; echo status-$?");
    pane.keys("Enter");
    ASSERT_TRUE(pane.waitFor(kPrompt)) << pane.text();
    std::ifstream(dir / "pid") >> pid;
    ASSERT_GT(pid, 0);
  }

  // Waits until the process has ended; false if it is still there after 5 s.
  bool ended() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (kill(pid, 0) != 0) return true;
      usleep(50 * 1000);
    }
    return false;
  }

  std::filesystem::path dir;
  pid_t pid = 0;
};

TEST_F(TerminalSignals, SigtermEndsTheRunWhileItsOutputWaitsOnAStoppedTerminal) {
  TmuxPane pane(80, 25);
  startAtThePause(pane);
  pane.keys("C-s");    // output stops
  pane.keys("Enter");  // the run goes on past the pause, and its next write waits
  usleep(200 * 1000);
  ASSERT_EQ(kill(pid, 0), 0) << "the run should still be waiting on its output";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(ended()) << "SIGTERM was held while the terminal was stopped";
  pane.keys("C-q");
  ASSERT_TRUE(pane.waitFor("status-143")) << pane.text();
  ASSERT_TRUE(pane.waitForShell());
  // The shell's line that follows carries no attribute the run left on.
  const std::vector<std::string> after = splitLines(pane.attributes());
  bool plainStatus = false;
  for (const std::string& row : after) plainStatus = plainStatus || row == "status-143";
  EXPECT_TRUE(plainStatus) << pane.attributes();
}

TEST_F(TerminalSignals, SuspendAndResumeAtThePauseDrawsTheScreenAgain) {
  TmuxPane pane(80, 25);
  startAtThePause(pane);
  pane.keys("C-z");
  ASSERT_TRUE(pane.waitForShell()) << pane.text();
  pane.type("clear; fg");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor(kPrompt)) << pane.text();
  ASSERT_TRUE(pane.waitFor(kTopRow.substr(0, 30))) << pane.text();
  const std::vector<std::string> rows = splitLines(pane.text());
  ASSERT_GE(rows.size(), 18u);
  EXPECT_EQ(rows[0], kTopRow);
  const std::vector<std::string> atThePause = kelmora::testing::tamperedSampleAtThePause();
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 17),
            std::vector<std::string>(atThePause.begin(), atThePause.begin() + 17));
  EXPECT_EQ(rows[17].rfind(kPrompt, 0), 0u) << rows[17];
  EXPECT_EQ(pane.format("#{cursor_y} #{cursor_x}"), "17 24");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor(kTotalRow)) << pane.text();
  EXPECT_TRUE(ended());
}

TEST_F(TerminalSignals, ResizeAtThePauseRedrawsOrFallsBackToLines) {
  TmuxPane pane(80, 25);
  startAtThePause(pane);
  // Larger: drawn again in place, the cursor at the prompt.
  pane.resize(100, 30);
  ASSERT_TRUE(pane.waitFor(kPrompt));
  usleep(300 * 1000);
  std::vector<std::string> rows = splitLines(pane.text());
  ASSERT_GE(rows.size(), 18u);
  EXPECT_EQ(rows[0], kTopRow);
  const std::vector<std::string> atThePause = kelmora::testing::tamperedSampleAtThePause();
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 17),
            std::vector<std::string>(atThePause.begin(), atThePause.begin() + 17));
  EXPECT_EQ(rows[17].rfind(kPrompt, 0), 0u) << pane.text();
  EXPECT_EQ(pane.format("#{cursor_y} #{cursor_x}"), "17 24");

  // Smaller than the screen: the rest comes as lines, the report whole.
  pane.resize(70, 20);
  usleep(300 * 1000);
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("status-0")) << pane.text();
  rows = splitLines(pane.text());
  std::size_t status = 0;
  while (status < rows.size() && rows[status] != "status-0") ++status;
  ASSERT_GE(status, 1u) << pane.text();
  ASSERT_LT(status, rows.size()) << pane.text();
  EXPECT_EQ(rows[status - 1], kTotalRow) << pane.text();
}

}  // namespace
