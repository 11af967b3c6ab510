// SPDX-License-Identifier: GPL-3.0-or-later
// The MBR partition table of a hard-disk image: the four primary entries and
// the logical partitions chained inside an extended partition.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

struct Partition {
  int number = 0;  // 1 to 4 for the primary entries, 5 on for logical partitions in order
  std::uint8_t type = 0;
  std::uint64_t firstSector = 0;  // 512-byte sectors from the start of the disk
  std::uint64_t sectorCount = 0;

  bool operator==(const Partition&) const = default;
};

// FAT partition types: 01h, 04h, 06h, 0Bh, 0Ch, 0Eh and their hidden forms (+10h).
bool isFatPartitionType(std::uint8_t type);
// The hidden forms alone: 11h, 14h, 16h, 1Bh, 1Ch, 1Eh.
bool isHiddenFatPartitionType(std::uint8_t type);

// The used entries of the table in sector 0, primaries first, or nullopt when
// sector 0 holds no partition table (no 55AAh signature, or boot flags other
// than 00h and 80h). Broken chains of logical partitions end the list early.
std::optional<std::vector<Partition>> readPartitionTable(ByteSource& source);

}  // namespace kelmora::platform
