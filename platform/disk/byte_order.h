// SPDX-License-Identifier: GPL-3.0-or-later
// Little- and big-endian reads of 16, 32 and 64 bits from a byte span, for
// every on-disk decoder: FAT and partition tables are little-endian, some
// container headers big-endian. Little-endian stores fill the blocks DOS
// hands back, such as the find data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelmora::platform {

template <typename Unsigned>
constexpr Unsigned readLittle(std::span<const std::uint8_t> bytes, std::size_t at) {
  Unsigned value = 0;
  for (std::size_t i = sizeof(Unsigned); i-- > 0;) {
    value = static_cast<Unsigned>((value << 8) | bytes[at + i]);
  }
  return value;
}

template <typename Unsigned>
constexpr Unsigned readBig(std::span<const std::uint8_t> bytes, std::size_t at) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    value = static_cast<Unsigned>((value << 8) | bytes[at + i]);
  }
  return value;
}

constexpr std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return readLittle<std::uint16_t>(bytes, at);
}
constexpr std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return readLittle<std::uint32_t>(bytes, at);
}
constexpr std::uint64_t le64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return readLittle<std::uint64_t>(bytes, at);
}
constexpr std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return readBig<std::uint16_t>(bytes, at);
}
constexpr std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return readBig<std::uint32_t>(bytes, at);
}
constexpr std::uint64_t be64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return readBig<std::uint64_t>(bytes, at);
}

template <typename Unsigned>
constexpr void storeLittle(std::span<std::uint8_t> bytes, std::size_t at, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

constexpr void putLe16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  storeLittle<std::uint16_t>(bytes, at, value);
}
constexpr void putLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  storeLittle<std::uint32_t>(bytes, at, value);
}

}  // namespace kelmora::platform
