// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the boot-record analysis's fuzz target and its replay test: opens
// a byte string as a disk (whole, and each partition) and analyses its boot
// records, which must stay within what the analysis may read and say.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/boot_records.h"
#include "platform/disk/byte_source.h"
#include "testing/memory_volume.h"

namespace kelmora::content::fuzzing {

// A finding names a known kind, says something on one line, and names a
// sector on the disk or inside the volume (a bad cluster of a disk cut short
// lies past its end).
inline bool plausibleFinding(const BootFinding& finding, std::uint64_t lastSector) {
  const std::string_view kinds[] = {kBootCopy, kMbrCopy, kBadClusters, kBootSignature, kBootBpb};
  bool known = false;
  for (std::string_view kind : kinds) known = known || finding.kind == kind;
  return known && !finding.object.empty() && !finding.text.empty() &&
         finding.text.find('\n') == std::string::npos &&
         (!finding.sector || *finding.sector < lastSector);
}

// The most sectors one analysis reads: the boot sector and master boot
// record, a track of at most 65535 sectors, the system area (of sectors up
// to 4096 bytes), the last 64 sectors and the FAT.
inline constexpr std::uint64_t kMostReads =
    2 + 65535 + 8 * (kSystemAreaSearchLimit + 1) + 64 + kFatScanLimit;

// False when an analysis names an unknown kind or a sector past the disk,
// reads more than its limits, or gives another result the second time.
inline bool exerciseBootRecords(std::span<const std::uint8_t> bytes) {
  const std::optional<int> choices[] = {std::nullopt, 0, 1, 2, 3, 4, 5};
  for (const std::optional<int>& choice : choices) {
    auto counting =
        std::make_shared<testing::CountingByteSource>(std::make_unique<platform::MemoryByteSource>(
            std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    auto volume = testing::openMemoryVolume(counting, choice);
    if (!volume) continue;
    counting->reads = 0;
    const BootRecordAnalysis first = analyseBootRecords(*volume);
    if (counting->reads > kMostReads) return false;
    const platform::FatLayout& layout = *volume->layout();
    const std::uint64_t volumeEnd = volume->volumeFirstSector() +
                                    layout.totalSectors * std::max(1u, layout.bytesPerSector / 512);
    for (const BootFinding& finding : first.findings) {
      if (!plausibleFinding(finding, std::max(volume->diskSectorCount(), volumeEnd))) return false;
    }
    const BootRecordAnalysis again = analyseBootRecords(*volume);
    if (again.notes != first.notes || again.findings.size() != first.findings.size()) {
      return false;
    }
    for (std::size_t i = 0; i < first.findings.size(); ++i) {
      if (again.findings[i].text != first.findings[i].text) return false;
    }
  }
  return true;
}

}  // namespace kelmora::content::fuzzing
