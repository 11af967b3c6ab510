// SPDX-License-Identifier: GPL-3.0-or-later
// The find-data block that DOS function 4Eh fills at the transfer address:
// its 43 bytes and where each field lies, written once for the host DOS, the
// fake platform and the runtime that reads it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

inline constexpr std::size_t kFindDataSize = 43;

namespace find_data {
// The first 21 bytes are DOS's own; the host keeps the drive searched (1 for
// A:) in the first of them.
inline constexpr std::size_t kDrive = 0;
inline constexpr std::size_t kAttribute = 21;
inline constexpr std::size_t kTime = 22;      // packed time, two bytes
inline constexpr std::size_t kDate = 24;      // packed date, two bytes
inline constexpr std::size_t kFileSize = 26;  // four bytes
inline constexpr std::size_t kName = 30;      // "NAME.EXT" and a NUL
inline constexpr std::size_t kNameBytes = 13;
static_assert(kName + kNameBytes == kFindDataSize);

// One found entry, as the block holds it.
struct Found {
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t size = 0;
  std::string_view name;  // at most 12 characters are kept
};

// Clears the block and writes the entry's fields into it.
inline void fill(std::span<std::uint8_t, kFindDataSize> block, const Found& found) {
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  block[kAttribute] = found.attributes;
  putLe16(block, kTime, found.time);
  putLe16(block, kDate, found.date);
  putLe32(block, kFileSize, found.size);
  std::memcpy(block.data() + kName, found.name.data(),
              std::min<std::size_t>(found.name.size(), kNameBytes - 1));
}

inline std::uint16_t time(std::span<const std::uint8_t, kFindDataSize> block) {
  return le16(block, kTime);
}
inline std::uint16_t date(std::span<const std::uint8_t, kFindDataSize> block) {
  return le16(block, kDate);
}
inline std::uint32_t size(std::span<const std::uint8_t, kFindDataSize> block) {
  return le32(block, kFileSize);
}
// The NUL-ended name.
inline const char* name(std::span<const std::uint8_t, kFindDataSize> block) {
  return reinterpret_cast<const char*>(block.data() + kName);
}
}  // namespace find_data

}  // namespace kelmora::platform
