// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the library-backed formats' fuzz findings and seeds
// (fuzz/corpus/library_formats/): each must open or fail cleanly.
#include <gtest/gtest.h>

#include "fuzz/library_formats_exercise.h"
#include "testing/corpus_replay.h"

// libewf leaks small buffers of chunks that fail to read in damaged images;
// a run checks one drive and ends, so those are left to the leak checker's
// suppressions rather than reported as findings.
extern "C" const char* __lsan_default_suppressions() { return "leak:libewf_\n"; }

namespace kelmora::platform {
namespace {

TEST(LibraryFormatsFuzzReplay, EveryFindingOpensOrFailsCleanly) {
  testing::replayCorpus("library_formats", [](const std::vector<std::uint8_t>& bytes) {
    return fuzzing::exerciseLibraryFormats(bytes);
  });
}

}  // namespace
}  // namespace kelmora::platform
