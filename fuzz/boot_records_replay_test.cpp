// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the boot-record analysis's fuzz seeds and findings
// (fuzz/corpus/boot_records/): each must be analysed within its limits.
#include <gtest/gtest.h>

#include "fuzz/boot_records_exercise.h"
#include "testing/corpus_replay.h"

namespace kelmora::content {
namespace {

TEST(BootRecordsFuzzReplay, EveryFindingIsAnalysedCleanly) {
  testing::replayCorpus("boot_records", [](const std::vector<std::uint8_t>& bytes) {
    return fuzzing::exerciseBootRecords(bytes);
  });
}

}  // namespace
}  // namespace kelmora::content
