// SPDX-License-Identifier: GPL-3.0-or-later
// Number fields: the conversions of their kept characters, and plain
// decimals read and converted in one pass.
#include "runtime/number_field.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kelmora::runtime {

namespace {

// What a byte is to a number field: kept, dropped (blanks and LFs), or the
// end of the scan (a comma or CR ends the field, 1Ah is for the byte reader).
enum class NumberByte : std::uint8_t { Keep, Drop, End };

constexpr std::array<NumberByte, 256> kNumberBytes = [] {
  std::array<NumberByte, 256> kinds{};
  kinds[' '] = kinds['\n'] = NumberByte::Drop;
  kinds[','] = kinds['\r'] = kinds[0x1A] = NumberByte::End;
  return kinds;
}();

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isWhiteSpace(text[at])) ++at;
  return at;
}

std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

}  // namespace

double decimalToReal(std::string_view text) {
  std::size_t at = skipWhiteSpace(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t start = at;
  std::size_t end = skipDigits(text, start);
  std::size_t digits = end - start;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fractionEnd = skipDigits(text, end + 1);
    digits += fractionEnd - end - 1;
    end = fractionEnd;
  }
  if (digits == 0) return 0.0;
  bool largeExponent = false;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    const bool exponentNegative = exponent < text.size() && text[exponent] == '-';
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponentEnd = skipDigits(text, exponent);
    if (exponentEnd > exponent) {
      end = exponentEnd;
      largeExponent = !exponentNegative;
    }
  }
  double value = 0;
  const std::string_view number = text.substr(start, end - start);
  PlainDecimal plain;
  if (plain.scan(number) == number.size() && plain.usable()) {
    value = plain.real();
  } else {
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                        std::chars_format::general);
    // Out of range: at most 100 characters overflow only through a positive exponent.
    if (result.ec == std::errc::result_out_of_range) value = largeExponent ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

std::int32_t decimalToLong(std::string_view text) {
  std::size_t at = skipWhiteSpace(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::uint32_t value = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::size_t NumberFieldChars::takeRun(const std::uint8_t* run, std::size_t size) {
  std::size_t length = length_;  // a local, which the stored chars cannot alias
  std::size_t at = 0;
  for (; at < size; ++at) {
    const NumberByte kind = kNumberBytes[run[at]];
    if (kind == NumberByte::End) break;
    if (kind == NumberByte::Keep && length < chars_.size()) {
      chars_[length++] = static_cast<char>(run[at]);
    }
  }
  length_ = length;
  return at;
}

double numberFieldRealSlowly(std::string_view bytes) {
  NumberFieldChars kept;
  kept.takeRun(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return decimalToReal(kept.view());
}

std::int32_t numberFieldLongSlowly(std::string_view bytes) {
  NumberFieldChars kept;
  kept.takeRun(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return decimalToLong(kept.view());
}

}  // namespace kelmora::runtime
