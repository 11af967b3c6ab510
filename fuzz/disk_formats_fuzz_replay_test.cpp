// Replays the disk formats' fuzz seeds and findings (fuzz/corpus/disk_formats/):
// each must open or be refused with a reason, and read the same twice.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/disk_formats_exercise.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

TEST(DiskFormatsFuzzReplay, EveryFindingReadsCleanly) {
  std::filesystem::path dir =
      std::filesystem::path(KELMORA_SOURCE_DIR) / "fuzz/corpus/disk_formats";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    SCOPED_TRACE(item.path().filename().string());
    EXPECT_TRUE(fuzzing::exerciseDiskFormats(testing::fileBytes(item.path())));
  }
}

}  // namespace
}  // namespace kelmora::platform
