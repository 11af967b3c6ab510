// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the differential fuzz target and its replay test: an image's
// bytes opened through the table of formats and, where the project reads the
// layout itself, every sector it reads compared with the plain reference
// reader of testing/reference_layouts.h over the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/image_fuzz_exercise.h"
#include "platform/disk/formats/disk_format.h"
#include "testing/reference_layouts.h"

namespace kelmora::platform::fuzzing {

// The sectors compared: every one of the first 512, then 64 spread over the
// rest (a disk may claim terabytes) and the last.
inline std::vector<std::uint64_t> comparedSectors(std::uint64_t sectors) {
  std::vector<std::uint64_t> chosen;
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(sectors, 512); ++i) chosen.push_back(i);
  for (std::uint64_t step = 0; step < 64 && sectors > 512; ++step) {
    chosen.push_back(512 + (sectors - 512) / 64 * step);
  }
  if (sectors > 0) chosen.push_back(sectors - 1);
  return chosen;
}

// False when the project's reader and the reference disagree: a different
// disk size, or a sector the reader reads that the reference reads otherwise
// or cannot read. The reader may refuse an image, or a sector, that the
// reference reads: it checks more, by design.
inline bool readerAgreesWithReference(std::span<const std::uint8_t> bytes) {
  DiskOpening opening =
      openDisk(std::make_unique<SpanByteSource>(bytes),
               DiskContext{.path = "fuzz", .depth = 0, .entry = "", .inMemory = false});
  if (!opening.disk) return true;
  const std::unique_ptr<testing::reference::Disk> reference =
      testing::reference::open(opening.format, bytes);
  if (!reference) return true;
  ByteSource& disk = *opening.disk;
  if (disk.size() / 512 != reference->size() / 512) return false;
  std::vector<std::uint8_t> sector(512);
  for (std::uint64_t index : comparedSectors(disk.size() / 512)) {
    if (!disk.read(index * 512, sector)) continue;
    const std::optional<testing::reference::Sector> expected = reference->sector(index);
    if (!expected || !std::equal(sector.begin(), sector.end(), expected->begin())) return false;
  }
  return true;
}

}  // namespace kelmora::platform::fuzzing
