// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the seeds and findings of the checker's fuzz targets: every data
// file and every command tail there must run to one of the program's ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/checker_fuzz_run.h"

namespace kelmora::checker {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

int replay(const std::string& folder, bool asDataFile) {
  const fs::path source(KELMORA_SOURCE_DIR);
  const std::string table = readFile(source / "KELMORA.DAT");
  int count = 0;
  for (const auto& entry : fs::directory_iterator(source / "fuzz/corpus" / folder)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = readFile(entry.path());
    EXPECT_TRUE(asDataFile ? fuzzing::runChecker(bytes, " A:") : fuzzing::runChecker(table, bytes));
    ++count;
  }
  return count;
}

TEST(CheckerFuzzReplay, EveryDataFileRunsToAnEnd) { EXPECT_GT(replay("data_file", true), 0); }

TEST(CheckerFuzzReplay, EveryCommandTailRunsToAnEnd) {
  EXPECT_GT(replay("command_tail", false), 0);
}

}  // namespace
}  // namespace kelmora::checker
