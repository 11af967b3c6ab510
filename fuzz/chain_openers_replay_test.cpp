// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the chain openers' fuzz seeds and findings
// (fuzz/corpus/chain_openers/): each packed folder's image opens or is
// refused with a reason, and reads the same twice. Each seed's image opens
// with the files beside it, and is refused without them.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/chain_openers_exercise.h"
#include "testing/corpus_replay.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

TEST(ChainOpenersFuzzReplay, EveryFindingOpensOrIsRefusedCleanly) {
  testing::replayCorpus("chain_openers", [](const std::vector<std::uint8_t>& bytes) {
    return fuzzing::exerciseChainOpeners(bytes);
  });
}

// The seeds hold what their names say, so the fuzzing starts from chains.
TEST(ChainOpenersFuzzReplay, EverySeedIsAChainOfFiles) {
  struct Case {
    const char* seed;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"split-sparse.vmdk.chain", {"disk.vmdk", "disk-s001.vmdk"}},
      {"flat.vmdk.chain", {"disk.vmdk", "disk-flat.vmdk"}},
      {"split-flat.vmdk.chain", {"disk.vmdk", "disk-f001.vmdk"}},
      {"snapshot.vmdk.chain", {"disk.vmdk", "base.vmdk"}},
      {"over-qcow2.qcow2.chain", {"disk.qcow2", "base.qcow2"}},
      {"over-raw.qcow2.chain", {"disk.qcow2", "base.img"}},
      {"segments.E01.chain", {"disk.E01", "disk.E02"}},
  };
  const std::filesystem::path dir =
      std::filesystem::path(KELMORA_SOURCE_DIR) / "fuzz/corpus/chain_openers";
  for (const Case& row : cases) {
    SCOPED_TRACE(row.seed);
    const std::vector<std::uint8_t> bytes = testing::fileBytes(dir / row.seed);
    std::vector<std::string> names;
    for (const fuzzing::PackedFile& file : fuzzing::unpackFolder(bytes)) names.push_back(file.name);
    EXPECT_EQ(names, row.names);
    // The image alone: its first file, the packed length of which is known.
    const std::size_t first =
        4 + (bytes[1] | std::size_t{bytes[2]} << 8 | std::size_t{bytes[3]} << 16);
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "with the files beside it" : "alone");
      const auto packed = whole ? std::span(bytes) : std::span(bytes).first(first);
      EXPECT_TRUE(
          fuzzing::withPackedFolder(packed, [&](const std::string& path, const std::string&) {
            DiskOpening opening = fuzzing::openChain(path);
            EXPECT_EQ(opening.disk != nullptr, whole) << opening.error;
            if (opening.disk) {
              EXPECT_EQ(opening.disk->size(), 1474560u);
            }
            return true;
          }));
    }
  }
}

}  // namespace
}  // namespace kelmora::platform
