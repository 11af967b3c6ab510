// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the image reader's fuzz findings (fuzz/corpus/image_drive/):
// each must open or fail cleanly, and every listing must stay plausible.
#include <gtest/gtest.h>

#include "fuzz/image_fuzz_exercise.h"
#include "testing/corpus_replay.h"

namespace kelmora::platform {
namespace {

TEST(ImageFuzzReplay, EveryFindingReadsCleanly) {
  testing::replayCorpus("image_drive", [](const std::vector<std::uint8_t>& bytes) {
    return fuzzing::exerciseImage(bytes);
  });
}

}  // namespace
}  // namespace kelmora::platform
