// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the differential fuzz seeds and findings
// (fuzz/corpus/layout_differential/): on each, the project's reader reads
// what the reference reader reads, or refuses. Each seed is read by both,
// so the comparison is not passed over for want of a reference.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/layout_differential_exercise.h"
#include "testing/corpus_replay.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

TEST(LayoutDifferentialReplay, EveryFindingReadsAsTheReference) {
  testing::replayCorpus("layout_differential", [](const std::vector<std::uint8_t>& bytes) {
    return fuzzing::readerAgreesWithReference(bytes);
  });
}

TEST(LayoutDifferentialReplay, EverySeedIsReadByTheReaderAndTheReference) {
  struct Case {
    const char* file;
    const char* format;
  };
  const Case cases[] = {
      {"v1.qcow", "QCOW"},     {"v2.qcow2", "QCOW"},   {"v3.qcow2", "QCOW"},
      {"zlib.qcow2", "QCOW"},  {"dynamic.vhd", "VHD"}, {"small.vhdx", "VHDX"},
      {"sparse.vmdk", "VMDK"}, {"dynamic.vdi", "VDI"},
  };
  const std::filesystem::path dir =
      std::filesystem::path(KELMORA_SOURCE_DIR) / "fuzz/corpus/layout_differential";
  for (const Case& row : cases) {
    SCOPED_TRACE(row.file);
    const std::vector<std::uint8_t> bytes = testing::fileBytes(dir / row.file);
    DiskOpening opening =
        openDisk(std::make_unique<fuzzing::SpanByteSource>(bytes),
                 DiskContext{.path = row.file, .depth = 0, .entry = "", .inMemory = false});
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    EXPECT_EQ(opening.format, row.format);
    const auto reference = testing::reference::open(row.format, bytes);
    ASSERT_NE(reference, nullptr);
    // Sector 1 holds its number, sector 2 is zeros, sector 127 the last.
    for (std::uint64_t index : {1, 2, 127}) {
      std::vector<std::uint8_t> sector(512);
      ASSERT_TRUE(opening.disk->read(index * 512, sector)) << index;
      const std::optional<testing::reference::Sector> expected = reference->sector(index);
      ASSERT_TRUE(expected.has_value()) << index;
      EXPECT_TRUE(std::equal(sector.begin(), sector.end(), expected->begin())) << index;
      const std::string text(sector.begin(), sector.begin() + 12);
      EXPECT_EQ(text, index == 2
                          ? std::string(12, '\0')
                          : "sector 0" + std::to_string(index / 100) +
                                std::to_string(index / 10 % 10) + std::to_string(index % 10) + " ");
    }
  }
}

}  // namespace
}  // namespace kelmora::platform
