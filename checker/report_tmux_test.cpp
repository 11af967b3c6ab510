// SPDX-License-Identifier: GPL-3.0-or-later
// The demo's tampered sample in a real terminal: the report with its title
// box, reverse and blinking lines and the pause, answered with Enter, then
// the danger verdict with the shell prompt below it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/expected_screens.h"
#include "testing/temp_tree.h"
#include "testing/tmux_pane.h"

namespace {

using kelmora::testing::splitLines;
using kelmora::testing::TmuxPane;

TEST(ReportInTmux, TamperedSampleShowsTheAdviceThePauseAndTheDangerVerdict) {
  if (!kelmora::testing::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string source = KELMORA_SOURCE_DIR;
  const kelmora::testing::TempTree tree;
  const std::string sample = tree.path("sample");
  ASSERT_EQ(
      std::system(
          ("bash '" + source + "/scripts/make-sample.sh' '" + sample + "' --tampered").c_str()),
      0);

  TmuxPane pane(80, 25);
  ASSERT_TRUE(pane.waitFor("$"));
  pane.type("cd '" + source + "' && KELMORA_DOS_VERSION=3.30 KELMORA_DRIVE_A='" + sample + "' '" +
            std::string(KELMORA_BINARY_DIR) + "/kelmora' A:; echo status-$?");
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor(kelmora::testing::kPausePrompt)) << pane.text();

  std::vector<std::string> rows = splitLines(pane.text());
  ASSERT_GE(rows.size(), 19u);
  // The whole screen down to the prompt's row, which starts with the prompt.
  const std::vector<std::string> atThePause = kelmora::testing::tamperedSampleAtThePause();
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 17),
            std::vector<std::string>(atThePause.begin(), atThePause.begin() + 17));
  EXPECT_EQ(rows[17].rfind(atThePause[17], 0), 0u);
  const std::vector<std::string> coloured = splitLines(pane.attributes());
  EXPECT_NE(coloured[12].find("\x1b[7m Take two kelmora"), std::string::npos) << coloured[12];

  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("status-0")) << pane.text();
  rows = splitLines(pane.text());
  std::size_t danger = 0;
  while (danger < rows.size() && rows[danger].find(" DANGER your Op-System") == std::string::npos) {
    ++danger;
  }
  ASSERT_LT(danger, rows.size()) << pane.text();
  // The danger line is the verdict's fourth; the verdict ends the report.
  ASSERT_GE(danger, 3u) << pane.text();
  const std::vector<std::string> verdict = kelmora::testing::tamperedSampleVerdictRows();
  ASSERT_GT(rows.size(), danger + 3) << pane.text();
  EXPECT_EQ(std::vector<std::string>(rows.begin() + static_cast<std::ptrdiff_t>(danger - 3),
                                     rows.begin() + static_cast<std::ptrdiff_t>(danger + 3)),
            verdict);
  EXPECT_EQ(rows[danger + 3], "status-0") << pane.text();  // the prompt comes below the report
  const std::vector<std::string> after = splitLines(pane.attributes());
  EXPECT_NE(after[danger].find("\x1b[5m DANGER"), std::string::npos) << after[danger];
  EXPECT_EQ(after[danger + 3], "status-0");  // no attribute lingers
}

}  // namespace
