// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the disk formats' fuzz seeds and findings (fuzz/corpus/disk_formats/):
// each must open or be refused with a reason, and read the same twice.
#include <gtest/gtest.h>

#include "fuzz/disk_formats_exercise.h"
#include "testing/corpus_replay.h"

namespace kelmora::platform {
namespace {

TEST(DiskFormatsFuzzReplay, EveryFindingReadsCleanly) {
  testing::replayCorpus("disk_formats", [](const std::vector<std::uint8_t>& bytes) {
    return fuzzing::exerciseDiskFormats(bytes);
  });
}

}  // namespace
}  // namespace kelmora::platform
