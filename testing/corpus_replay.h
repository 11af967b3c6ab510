// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): every file of a fuzz corpus folder
// (fuzz/corpus/NAME/) handed to a check, which must hold for each.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/image_bytes.h"

namespace kelmora::testing {

// Runs `check` (bytes -> bool) on each regular file of the folder, naming the
// file in any failure; the folder must exist.
template <typename Check>
void replayCorpus(const std::string& name, Check check) {
  const std::filesystem::path dir =
      std::filesystem::path(KELMORA_SOURCE_DIR) / "fuzz/corpus" / name;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    SCOPED_TRACE(item.path().filename().string());
    const std::vector<std::uint8_t> bytes = fileBytes(item.path());
    EXPECT_TRUE(check(bytes));
  }
}

}  // namespace kelmora::testing
