// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the progress line: its text, at most ten redraws a second, cut to
// the terminal's width, erased at the end; none when standard error is not
// a terminal.
#include "audit/progress_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace kelmora::audit {
namespace {

TEST(ProgressLine, TheTextSaysDoneOfAllVolumesRateAndTimeLeft) {
  struct Case {
    const char* name;
    std::size_t done, total, volumes;
    double seconds;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"at the start", 0, 5000, 0, 0, "0/5000 paths, 0 volumes"},
      {"one volume", 1, 5000, 1, 0.5, "1/5000 paths, 1 volume, 2.0 paths/s, 41:40 left"},
      {"a while in", 1000, 5000, 1003, 4,
       "1000/5000 paths, 1003 volumes, 250.0 paths/s, 0:16 left"},
      {"hours left", 10, 50000, 10, 10, "10/50000 paths, 10 volumes, 1.0 paths/s, 13:53:10 left"},
      {"done", 30, 30, 31, 3, "30/30 paths, 31 volumes, 10.0 paths/s, 0:00 left"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(progressText(test.done, test.total, test.volumes, test.seconds), test.expected)
        << test.name;
  }
}

TEST(ProgressLine, RedrawsAtMostTenTimesASecondAndLeavesNothingBehind) {
  std::vector<std::string> writes;
  double now = 100;
  ProgressLine line([&](std::string_view text) { writes.emplace_back(text); }, [&] { return now; },
                    80);
  for (std::size_t done = 1; done <= 100; ++done) {
    now += 0.01;  // a hundred paths a second
    line.update(done, 100, done);
  }
  // The first at once, then one every tenth of a second at most.
  EXPECT_GE(writes.size(), 9u);
  EXPECT_LE(writes.size(), 11u);
  EXPECT_EQ(writes.front(), "\r1/100 paths, 1 volume, 100.0 paths/s, 0:01 left\x1B[K");
  line.finish();
  EXPECT_EQ(writes.back(), "\r\x1B[K");
  std::size_t count = writes.size();
  line.finish();
  EXPECT_EQ(writes.size(), count) << "erased once";
}

TEST(ProgressLine, IsCutToTheTerminalsWidth) {
  std::vector<std::string> writes;
  ProgressLine line([&](std::string_view text) { writes.emplace_back(text); }, [] { return 1.0; },
                    20);
  line.update(12345, 99999, 12345);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "\r12345/99999 paths, \x1B[K");
}

TEST(ProgressLine, NoneWhenStandardErrorIsNotATerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  int saved = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  bool none = ProgressLine::forStandardError() == nullptr;
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(file);
  EXPECT_TRUE(none);
}

}  // namespace
}  // namespace kelmora::audit
