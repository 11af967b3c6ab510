// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-32C by eight bytes at a time with SSE4.2 when the processor has it
// (asked once, only by the first caller), else by table, a byte at a time.
#include "platform/disk/formats/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kelmora::platform {

namespace {

// Both routes work on the raw register and must agree bit for bit; crc32c picks one and does the
// inversions around it.
constexpr std::uint32_t kPolynomial = 0x82f63b78;  // reflected

constexpr std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    // Bits leave at the low end: index 128 takes seven shifts to reach 1, and the eighth leaves
    // kPolynomial itself as table[128].
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) != 0 ? kPolynomial : 0);
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

std::uint32_t byTable(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) crc = kTable[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
bool haveCrcInstruction() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_SSE4_2) != 0;
}

// The attribute enables SSE4.2 for this function alone, so call it only after haveCrcInstruction
// returns true; elsewhere the instruction would fault.
__attribute__((target("sse4.2"))) std::uint32_t byInstruction(std::uint32_t crc,
                                                              std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  std::uint64_t value = crc;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    // Copied because the span may start at any alignment.
    std::memcpy(&word, bytes.data() + at, 8);
    value = __builtin_ia32_crc32di(value, word);
  }
  // The instruction leaves the upper 32 bits zero, so narrowing loses nothing; up to seven bytes
  // remain.
  auto rest = static_cast<std::uint32_t>(value);
  for (; at < bytes.size(); ++at) rest = __builtin_ia32_crc32qi(rest, bytes[at]);
  return rest;
}
#endif

}  // namespace

std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t before) {
#if defined(__x86_64__)
  static const bool instruction = haveCrcInstruction();
  // Inverting `before` undoes the earlier call's final inversion, so pieces chain; 0 becomes the
  // all-ones start, and empty input returns `before`.
  if (instruction) return ~byInstruction(~before, bytes);
#endif
  return ~byTable(~before, bytes);
}

}  // namespace kelmora::platform
