// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): the bytes of a file, written back changed, and
// the CRC-32 that such changes must sometimes be sealed with again.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelmora::testing {

inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Stores `value` little-endian in `bytes` at `at`, `width` bytes wide.
inline void putLittle(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value,
                      int width) {
  for (int i = 0; i < width; ++i) {
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// CRC-32 (the IEEE polynomial), as gzip, zip and xz's block headers use it.
inline std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t at = 0; at < length; ++at) {
    crc ^= bytes[at];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Raises the LZMA2 dictionary that the xz block header at `header` states to
// 1 GiB, sealing the header with its CRC-32 again; false when the header
// names no LZMA2 filter.
inline bool raiseXzDictionary(std::vector<std::uint8_t>& xz, std::size_t header) {
  if (header >= xz.size()) return false;
  const std::size_t headerSize = (xz[header] + 1u) * 4u;
  if (header + headerSize > xz.size()) return false;
  std::size_t property = 0;
  // The filter's id 0x21 and its one byte of properties.
  for (std::size_t at = header + 2; at + 2 < header + headerSize - 4; ++at) {
    if (xz[at] == 0x21 && xz[at + 1] == 0x01) property = at + 2;
  }
  if (property == 0) return false;
  xz[property] = 36;  // 2 << (36 / 2 + 11): 1 GiB
  const std::uint32_t check = crc32(xz.data() + header, headerSize - 4);
  putLittle(xz, header + headerSize - 4, check, 4);
  return true;
}

}  // namespace kelmora::testing
