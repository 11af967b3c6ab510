// SPDX-License-Identifier: GPL-3.0-or-later
// The byte scans of the field reader and of the record scans: the bytes a
// field ends at, found in a stream's buffered run several at a time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelmora::runtime {

inline constexpr std::uint8_t kCarriageReturn = 0x0D;
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kEndOfFileMark = 0x1A;

// The three bytes a scan stops at. Every set holds 1Ah, so that no scan
// passes the end-of-file mark: the byte reader meets it and raises "EF".
class ByteSet {
 public:
  consteval ByteSet(std::uint8_t first, std::uint8_t second, std::uint8_t third)
      : bytes_{first, second, third} {
    has_[first] = has_[second] = has_[third] = true;
  }
  bool contains(std::uint8_t byte) const { return has_[byte]; }
  // For 16 bytes, one bit for each of them that is in the set, the first
  // byte's lowest.
  std::uint32_t find16(const std::uint8_t* bytes) const {
#if defined(__SSE2__)
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lanes, _mm_set1_epi8(toChar(bytes_[0]))),
                                  _mm_cmpeq_epi8(lanes, _mm_set1_epi8(toChar(bytes_[1])))),
                     _mm_cmpeq_epi8(lanes, _mm_set1_epi8(toChar(bytes_[2]))));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
#else
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(has_[bytes[i]]) << i;
    return bits;
#endif
  }

 private:
  static char toChar(std::uint8_t byte) { return static_cast<char>(byte); }
  std::array<std::uint8_t, 3> bytes_{};
  std::array<bool, 256> has_{};
};

// The ends of a plain text field (and of any number field) and of a quoted value.
inline constexpr ByteSet kPlainTextEnds{',', kCarriageReturn, kEndOfFileMark};
inline constexpr ByteSet kQuotedTextEnds{'"', kCarriageReturn, kEndOfFileMark};

// How many of the bytes come before the first stop byte: 16 bytes are tested
// at once for as long as 16 remain, the rest byte by byte.
std::size_t runLength(const std::uint8_t* bytes, std::size_t size, const ByteSet& stops);

// Among 64 bytes, one bit a byte, the first byte's lowest: the bytes that may
// end a field (a comma or a control byte, which CR and 1Ah are), and those
// that a plain record of one line holds nowhere before its end (a control
// byte or a quote).
struct WindowBits {
  std::uint64_t ends = 0;
  std::uint64_t unusual = 0;
};

// The control bytes (below 20h) stand for CR, 1Ah and LF in both: a comma or
// quote is the rest. Other control bytes count as unusual and as ends, which
// a plain record does not hold either: its last end is tested for what it is.
inline WindowBits windowBits(const std::uint8_t* bytes) {
  WindowBits bits;
#if defined(__SSE2__)
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  for (unsigned chunk = 0; chunk < 64; chunk += 16) {
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + chunk));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(lanes, highestControl), lanes);
    const __m128i ends = _mm_or_si128(control, _mm_cmpeq_epi8(lanes, _mm_set1_epi8(',')));
    const __m128i unusual = _mm_or_si128(control, _mm_cmpeq_epi8(lanes, _mm_set1_epi8('"')));
    bits.ends |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(ends)))
                 << chunk;
    bits.unusual |=
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(unusual))) << chunk;
  }
#else
  for (unsigned at = 0; at < 64; ++at) {
    const std::uint8_t byte = bytes[at];
    const bool control = byte < 0x20;
    bits.ends |= static_cast<std::uint64_t>(control || byte == ',') << at;
    bits.unusual |= static_cast<std::uint64_t>(control || byte == '"') << at;
  }
#endif
  return bits;
}

// The field ends (comma, CR, 1Ah) among up to 64 buffered bytes from a base,
// one bit a byte, found once for the fields that lie there rather than
// scanned for at each field. Valid until the stream is read past its run (a
// refill puts other bytes at the same place).
class FieldEnds {
 public:
  void forget() { valid_ = 0; }
  // Where the field starting at run ends, as its length (under 64), and how
  // many bytes it takes with its end: a comma, or a CR and the byte after it,
  // which must be in the buffer and no 1Ah. False when that is not known from
  // the buffer, for the byte rules to read the field.
  bool find(const std::uint8_t* run, std::size_t size, std::size_t& length, std::size_t& consumed) {
    std::uint64_t ahead = bitsFrom(run);
    if (ahead == 0) {
      if (address(base_) + valid_ == address(run) + size) return false;  // the buffer ends first
      mark(run, size);
      ahead = bits_;
      if (ahead == 0) return false;
    }
    length = static_cast<std::size_t>(std::countr_zero(ahead));
    const std::uint8_t end = run[length];
    if (end == ',') {
      consumed = length + 1;
      return true;
    }
    if (end != kCarriageReturn || length + 1 >= size || run[length + 1] == kEndOfFileMark) {
      return false;
    }
    consumed = length + 2;
    return true;
  }

 private:
  // The bits of the bytes from run on, when the window holds run.
  std::uint64_t bitsFrom(const std::uint8_t* run) const {
    const std::uintptr_t offset = address(run) - address(base_);
    return offset < valid_ ? bits_ >> offset : 0;
  }
  // Addresses as numbers, as the window may be empty or of another buffer.
  static std::uintptr_t address(const std::uint8_t* bytes) {
    return reinterpret_cast<std::uintptr_t>(bytes);
  }
  // Takes the window at run.
  void mark(const std::uint8_t* run, std::size_t size);

  const std::uint8_t* base_ = nullptr;
  std::size_t valid_ = 0;
  std::uint64_t bits_ = 0;
};

}  // namespace kelmora::runtime
