// The demo's tampered sample in a real terminal: the report with its title
// box, reverse and blinking lines and the pause, answered with Enter, then
// the danger verdict with the shell prompt below it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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
  ASSERT_TRUE(pane.waitFor("Press ◄──┘ to continue.")) << pane.text();

  std::vector<std::string> rows = splitLines(pane.text());
  ASSERT_GE(rows.size(), 19u);
  EXPECT_EQ(rows[0],
            "┌─────────────────────────────────────────────────────────────────────────────┐");
  EXPECT_EQ(rows[1],
            "│ KELMORA V:1.1         BRANMOOR                                 25 June 1988 │");
  EXPECT_EQ(rows[9], "Found: COMMAND.COM, 25311 bytes, 03/17/87 12:00:00");
  EXPECT_EQ(rows[12], " Take two kelmora and call DOS in the morning as your");
  EXPECT_EQ(rows[15], "COMMAND.COM is 25311  bytes long, it should be 25307 bytes.");
  EXPECT_EQ(rows[17].rfind("Press ◄──┘ to continue.", 0), 0u);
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
  EXPECT_EQ(rows[danger], " DANGER your Op-System is corrupted or may be infected with a virus!!!");
  EXPECT_EQ(rows[danger + 2], "DOS files are 77570  bytes long, they should be 77566 bytes.");
  EXPECT_EQ(rows[danger + 3], "status-0") << pane.text();  // the prompt comes below the report
  const std::vector<std::string> after = splitLines(pane.attributes());
  EXPECT_NE(after[danger].find("\x1b[5m DANGER"), std::string::npos) << after[danger];
  EXPECT_EQ(after[danger + 3], "status-0");  // no attribute lingers
}

}  // namespace
