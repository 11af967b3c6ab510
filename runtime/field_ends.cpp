// SPDX-License-Identifier: GPL-3.0-or-later
// Finding where fields end in a buffered run: stop bytes 16 at a time.
#include "runtime/field_ends.h"

#include <algorithm>

namespace kelmora::runtime {

std::size_t runLength(const std::uint8_t* bytes, std::size_t size, const ByteSet& stops) {
  std::size_t length = 0;
  for (; length + 16 <= size; length += 16) {
    const std::uint32_t found = stops.find16(bytes + length);
    if (found != 0) return length + static_cast<std::size_t>(std::countr_zero(found));
  }
  while (length < size && !stops.contains(bytes[length])) ++length;
  return length;
}

// 16 bytes at a time while 16 remain, then byte by byte.
void FieldEnds::mark(const std::uint8_t* run, std::size_t size) {
  const std::size_t count = std::min<std::size_t>(size, 64);
  std::uint64_t bits = 0;
  std::size_t at = 0;
  for (; at + 16 <= count; at += 16) {
    bits |= static_cast<std::uint64_t>(kPlainTextEnds.find16(run + at)) << at;
  }
  for (; at < count; ++at) {
    bits |= static_cast<std::uint64_t>(kPlainTextEnds.contains(run[at])) << at;
  }
  base_ = run;
  valid_ = count;
  bits_ = bits;
}

}  // namespace kelmora::runtime
