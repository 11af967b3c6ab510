// SPDX-License-Identifier: GPL-3.0-or-later
// The conversions of a number field of the field reader: the characters it
// keeps, their conversion to a real or a 32-bit integer, and the one-pass
// reading of a plain decimal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelmora::runtime {

// Standard decimal conversion of the longest numeric prefix (white space,
// sign, digits, point, exponent); no digits give 0. Only decimal forms count.
double decimalToReal(std::string_view text);
// White space, sign and decimal digits, wrapping modulo 2^32; no digits give 0.
std::int32_t decimalToLong(std::string_view text);

// The kept characters of a number field: blanks and LFs dropped, ended by a
// comma, CR or 1Ah, at most 100 stored and the rest passed over.
class NumberFieldChars {
 public:
  std::string_view view() const { return {chars_.data(), length_}; }
  // Takes bytes of the run up to the first end byte; returns how many.
  std::size_t takeRun(const std::uint8_t* run, std::size_t size);

 private:
  static constexpr std::size_t kStored = 100;
  // Only the first length_ chars are ever read; left unfilled, as clearing
  // them for every field cost more than reading it.
  std::array<char, kStored> chars_;
  std::size_t length_ = 0;
};

// The common form of a number field: an optional sign, then 1 to 15 digits
// with at most one point among them. Such characters convert, through real()
// and integer(), exactly as decimalToReal and decimalToLong convert them,
// without a second pass over them.
class PlainDecimal {
 public:
  // Takes the longest prefix of text that keeps to the form; returns its length.
  std::size_t scan(std::string_view text);
  // False when the prefix has no digit or more than 15.
  bool usable() const { return count_ > 0 && count_ <= kExactDigits; }
  double real() const;
  std::int32_t integer() const;

 private:
  // Up to 15 digits and their power of ten are exact doubles.
  static constexpr std::size_t kExactDigits = 15;

  std::uint64_t digits_ = 0;       // all the digits, as one number
  std::uint32_t wholeDigits_ = 0;  // those before the point, modulo 2^32
  std::size_t count_ = 0;
  std::size_t fractionDigits_ = 0;
  bool negative_ = false;
};

// At most 15 digits and a power of ten up to 10^15 are exact doubles, so one
// division gives the correctly rounded value, the one from_chars gives.
inline double PlainDecimal::real() const {
  static constexpr double kPowersOfTen[kExactDigits + 1] = {
      1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double value = static_cast<double>(digits_) / kPowersOfTen[fractionDigits_];
  return negative_ ? -value : value;
}

inline std::int32_t PlainDecimal::integer() const {
  return static_cast<std::int32_t>(negative_ ? 0u - wholeDigits_ : wholeDigits_);
}

// Works in locals: the members, stored to on every digit, would have to be
// read back after each, as a store might change the characters.
inline std::size_t PlainDecimal::scan(std::string_view text) {
  const char* const chars = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  const bool negative = size != 0 && chars[0] == '-';
  if (size != 0 && (chars[0] == '+' || chars[0] == '-')) at = 1;
  std::uint64_t digits = 0;  // wraps only when there are too many to use
  const std::size_t wholeStart = at;
  for (; at < size; ++at) {
    const unsigned digit = static_cast<unsigned char>(chars[at]) - unsigned{'0'};
    if (digit > 9) break;
    digits = digits * 10 + digit;
  }
  // Modulo 2^32 the sum of the whole digits is what 32-bit wrapping gives.
  wholeDigits_ = static_cast<std::uint32_t>(digits);
  const std::size_t wholeCount = at - wholeStart;
  std::size_t fractionCount = 0;
  if (at < size && chars[at] == '.') {
    const std::size_t fractionStart = ++at;
    for (; at < size; ++at) {
      const unsigned digit = static_cast<unsigned char>(chars[at]) - unsigned{'0'};
      if (digit > 9) break;
      digits = digits * 10 + digit;
    }
    fractionCount = at - fractionStart;
  }
  digits_ = digits;
  count_ = wholeCount + fractionCount;
  fractionDigits_ = fractionCount;
  negative_ = negative;
  return at;
}

// The value of a number field whose bytes, up to its end, are these: what the
// field reader gives for them. A plain decimal is converted in one pass here,
// any other form through its kept characters.
double numberFieldRealSlowly(std::string_view bytes);
std::int32_t numberFieldLongSlowly(std::string_view bytes);

inline double numberFieldReal(std::string_view bytes) {
  PlainDecimal plain;
  if (plain.scan(bytes) == bytes.size() && plain.usable()) return plain.real();
  return numberFieldRealSlowly(bytes);
}

inline std::int32_t numberFieldLong(std::string_view bytes) {
  PlainDecimal plain;
  if (plain.scan(bytes) == bytes.size() && plain.usable()) return plain.integer();
  return numberFieldLongSlowly(bytes);
}

}  // namespace kelmora::runtime
