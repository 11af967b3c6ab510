// Little- and big-endian reads of 16, 32 and 64 bits from a byte span, for
// every on-disk decoder: FAT and partition tables are little-endian, some
// container headers big-endian.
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

}  // namespace kelmora::platform
