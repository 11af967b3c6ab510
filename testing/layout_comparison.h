// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a container's reader against what
// `qemu-img convert -O raw` makes of the same file, on mutated copies of a
// qemu-img-made seed. A reader may refuse what qemu reads (it is stricter by
// design: cut-short clusters, refused variants), but never reads other bytes
// than qemu, and never reads a file qemu refuses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/disk/formats/disk_format.h"
#include "testing/container_fixture.h"
#include "testing/image_bytes.h"

namespace kelmora::testing {

// A range of a seed's bytes worth mutating (a header, a table, a bitmap).
struct MutationRange {
  const char* name;
  std::uint64_t offset;
  std::uint64_t length;
};

// What the reader and qemu made of one file.
// kOtherFormat: the mutation made the file something else (its signature
// changed), which says nothing of the reader.
enum class Agreement { kSameSectors, kBothRefuse, kReaderStricter, kOtherFormat, kDiffer };

struct ComparisonOutcome {
  Agreement agreement = Agreement::kDiffer;
  std::string detail;  // where they differ
};

// Opens `path` through the table of formats and compares every sector with
// qemu-img's raw conversion of it (`format` is qemu's driver name, `ours`
// the name the table of formats gives).
inline ComparisonOutcome compareWithQemu(const std::string& path, const std::string& format,
                                         const std::string& ours) {
  const std::string raw = path + ".raw";
  std::filesystem::remove(raw);
  const bool qemuReads =
      runTool({"timeout", "20", "qemu-img", "convert", "-f", format, "-O", "raw", path, raw})
          .empty();
  std::vector<std::uint8_t> expected = qemuReads ? fileBytes(raw) : std::vector<std::uint8_t>();
  std::filesystem::remove(raw);
  platform::ByteSourceOpening file = platform::openFileByteSource(path);
  if (!file.source) return {Agreement::kDiffer, "cannot open " + path};
  platform::DiskOpening opening = platform::openDisk(
      std::move(file.source),
      platform::DiskContext{.path = path, .depth = 0, .entry = "", .inMemory = false});
  if (opening.format != ours) return {Agreement::kOtherFormat, opening.format};
  if (!opening.disk) {
    return {qemuReads ? Agreement::kReaderStricter : Agreement::kBothRefuse, opening.error};
  }
  const std::uint64_t size = opening.disk->size();
  if (qemuReads && size != expected.size()) {
    return {Agreement::kDiffer,
            "size " + std::to_string(size) + ", qemu " + std::to_string(expected.size())};
  }
  bool refusedOne = false;
  std::vector<std::uint8_t> sector(512);
  for (std::uint64_t at = 0; at + 512 <= size; at += 512) {
    if (!opening.disk->read(at, sector)) {
      refusedOne = true;
      if (!qemuReads) break;
      continue;
    }
    if (qemuReads && !std::equal(sector.begin(), sector.end(),
                                 expected.begin() + static_cast<std::ptrdiff_t>(at))) {
      return {Agreement::kDiffer, "sector " + std::to_string(at / 512) + " differs"};
    }
  }
  if (!qemuReads) {
    return refusedOne ? ComparisonOutcome{Agreement::kBothRefuse, ""}
                      : ComparisonOutcome{Agreement::kDiffer, "qemu refuses, the reader reads"};
  }
  return {refusedOne ? Agreement::kReaderStricter : Agreement::kSameSectors, ""};
}

// Mutated copies of `seed` (one random byte set in a random range, and
// truncations), each compared with qemu; returns how many agreed exactly.
inline int expectMutationsAgreeWithQemu(const std::string& seedPath, const std::string& format,
                                        const std::string& ours,
                                        const std::vector<MutationRange>& ranges, int count,
                                        unsigned seedValue) {
  const std::vector<std::uint8_t> seed = fileBytes(seedPath);
  std::mt19937 random(seedValue);
  const std::string path = seedPath + ".mutated";
  int same = 0;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> bytes = seed;
    std::string what;
    if (i % 8 == 7) {
      const auto cut = static_cast<std::size_t>(random() % bytes.size());
      bytes.resize(cut);
      what = "cut to " + std::to_string(cut);
    } else {
      const MutationRange& range = ranges[random() % ranges.size()];
      const std::uint64_t at = range.offset + random() % range.length;
      if (at >= bytes.size()) continue;
      const auto value = static_cast<std::uint8_t>(random());
      bytes[static_cast<std::size_t>(at)] = value;
      what =
          std::string(range.name) + ": byte " + std::to_string(at) + " = " + std::to_string(value);
    }
    writeBytes(path, bytes);
    ComparisonOutcome outcome = compareWithQemu(path, format, ours);
    EXPECT_NE(outcome.agreement, Agreement::kDiffer) << what << ": " << outcome.detail;
    if (outcome.agreement == Agreement::kSameSectors || outcome.agreement == Agreement::kBothRefuse)
      ++same;
  }
  std::filesystem::remove(path);
  return same;
}

}  // namespace kelmora::testing
