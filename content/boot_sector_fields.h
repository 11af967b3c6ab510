// SPDX-License-Identifier: GPL-3.0-or-later
// The fields of a volume boot sector the content layer reports and digests:
// the OEM name, the extended parameter block's serial and label, and where
// the parameter block ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelmora::content {

struct BootSectorFields {
  std::string oemName;  // bytes 3 to 10, blanks kept off the end
  // Where the parameter block ends: 24h, 3Eh with the extended signature
  // 29h at 26h, 5Ah for a FAT32 block (its sectors-per-FAT at 16h is 0).
  std::size_t bpbEnd = 0x24;
  bool fat32Form = false;
  bool extended = false;  // the extended signature 29h (at 26h, at 42h on FAT32)
  std::string serial;     // "1234-ABCD" from the extended block; empty without one
  std::string label;      // the extended block's label, blanks off the end
};

// The fields of a 512-byte boot sector; nullopt for a shorter one.
std::optional<BootSectorFields> readBootSectorFields(std::span<const std::uint8_t> sector);

}  // namespace kelmora::content
