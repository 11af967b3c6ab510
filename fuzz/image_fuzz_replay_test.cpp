// Replays the image reader's fuzz findings (fuzz/corpus/image_drive/):
// each must open or fail cleanly, and every listing must stay plausible.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/image_fuzz_exercise.h"

namespace kelmora::platform {
namespace {

TEST(ImageFuzzReplay, EveryFindingReadsCleanly) {
  std::filesystem::path dir = std::filesystem::path(KELMORA_SOURCE_DIR) / "fuzz/corpus/image_drive";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    SCOPED_TRACE(item.path().filename().string());
    std::ifstream in(item.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_TRUE(fuzzing::exerciseImage(bytes));
  }
}

}  // namespace
}  // namespace kelmora::platform
