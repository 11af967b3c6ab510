// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-audit's progress line in a real terminal: drawn while a long sweep
// runs, and gone when the sweep is interrupted with Ctrl-C.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/tmux_pane.h"

namespace {

using kelmora::testing::TmuxPane;

TEST(ProgressLineTerminal, CtrlCLeavesNoProgressLineBehind) {
  if (!kelmora::testing::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kelmora-progress-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "shelf");
  // Enough floppies, checked one at a time, that the sweep is still running
  // when the interrupt comes.
  const std::string make = "cd '" + dir.string() +
                           "' && mkfs.fat -C floppy.img 1440 >/dev/null && for i in $(seq 3000); "
                           "do cp --sparse=always floppy.img shelf/$i.img; done";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::ofstream(dir / "run.sh") << "cd '" << dir.string() << "'\nexec '" << KELMORA_BINARY_DIR
                                << "/kelmora-audit' -j 1 -r shelf >/dev/null\n";

  TmuxPane pane(100, 25);
  ASSERT_TRUE(pane.waitFor("$"));
  pane.type("sh " + (dir / "run.sh").string());
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("/3000 paths")) << pane.text();
  pane.keys("C-c");
  // The interrupted line of commands ends at once, back at the prompt.
  ASSERT_TRUE(pane.waitForShell()) << pane.text();
  usleep(200 * 1000);
  EXPECT_EQ(pane.text().find(" paths,"), std::string::npos) << pane.text();
  std::filesystem::remove_all(dir);
}

}  // namespace
