// SPDX-License-Identifier: GPL-3.0-or-later
// Number fields: the conversions of their kept characters, and plain
// decimals read and converted in one pass.
#include "runtime/number_field.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kelmora::runtime {

namespace {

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

// Works in locals: the members, stored to on every digit, would have to be
// read back after each, as a store might change the characters.
std::size_t PlainDecimal::scan(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* at = text.data();
  const bool negative = at != end && *at == '-';
  if (at != end && (*at == '+' || *at == '-')) ++at;
  std::uint64_t digits = 0;  // wraps only when there are too many to use
  const char* const wholeStart = at;
  for (; at != end && isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
  // Modulo 2^32 the sum of the whole digits is what 32-bit wrapping gives.
  wholeDigits_ = static_cast<std::uint32_t>(digits);
  const auto wholeCount = static_cast<std::size_t>(at - wholeStart);
  std::size_t fractionCount = 0;
  if (at != end && *at == '.') {
    const char* const fractionStart = ++at;
    for (; at != end && isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
    fractionCount = static_cast<std::size_t>(at - fractionStart);
  }
  digits_ = digits;
  count_ = wholeCount + fractionCount;
  fractionDigits_ = fractionCount;
  negative_ = negative;
  return static_cast<std::size_t>(at - text.data());
}

}  // namespace kelmora::runtime
