// Replays the library-backed formats' fuzz findings and seeds
// (fuzz/corpus/library_formats/): each must open or fail cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/library_formats_exercise.h"

// libewf leaks small buffers of chunks that fail to read in damaged images;
// a run checks one drive and ends, so those are left to the leak checker's
// suppressions rather than reported as findings.
extern "C" const char* __lsan_default_suppressions() { return "leak:libewf_\n"; }

namespace kelmora::platform {
namespace {

TEST(LibraryFormatsFuzzReplay, EveryFindingOpensOrFailsCleanly) {
  std::filesystem::path dir =
      std::filesystem::path(KELMORA_SOURCE_DIR) / "fuzz/corpus/library_formats";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    SCOPED_TRACE(item.path().filename().string());
    std::ifstream in(item.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_TRUE(fuzzing::exerciseLibraryFormats(bytes));
  }
}

}  // namespace
}  // namespace kelmora::platform
