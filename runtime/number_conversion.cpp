// SPDX-License-Identifier: GPL-3.0-or-later
// Integers and reals as text and back: the real number layout built from the
// standard 12-digit rounding, and a decimal-only reading of texts.
#include "runtime/number_conversion.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelmora::runtime {

namespace {

constexpr int kSignificantDigits = 12;

// A layout under construction; 32 bytes hold the longest one (19 characters
// with a three-digit exponent) and its NUL.
class LayoutBuffer {
 public:
  void put(char c) { chars_[size_++] = c; }
  void put(const char* from, int count) {
    for (int i = 0; i < count; ++i) put(from[i]);
  }
  const char* finish() {
    chars_[size_] = '\0';
    return chars_;
  }

 private:
  char chars_[32] = {};
  int size_ = 0;
};

// The twelve significant digits and the decimal exponent of a positive finite
// number, rounded as "%.11e" rounds.
struct Rounded {
  char digits[kSignificantDigits] = {};
  int exponent = 0;
};

Rounded roundTo12Digits(double magnitude) {
  char text[40] = {};
  std::snprintf(text, sizeof text, "%.11e", magnitude);
  // text is d.ddddddddddde[+-]dd[d]
  Rounded rounded;
  rounded.digits[0] = text[0];
  std::memcpy(rounded.digits + 1, text + 2, kSignificantDigits - 1);
  rounded.exponent = static_cast<int>(std::strtol(text + 2 + kSignificantDigits, nullptr, 10));
  return rounded;
}

// Exponent field: "E", "-" or a blank, and two digits; three when the
// magnitude is 100 or more (written in full rather than cut).
void putExponent(LayoutBuffer& out, int exponent) {
  out.put('E');
  out.put(exponent < 0 ? '-' : ' ');
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude >= 100) out.put(static_cast<char>('0' + magnitude / 100));
  out.put(static_cast<char>('0' + magnitude / 10 % 10));
  out.put(static_cast<char>('0' + magnitude % 10));
}

void putDigits(LayoutBuffer& out, const Rounded& rounded) {
  int kept = kSignificantDigits;
  while (kept > 1 && rounded.digits[kept - 1] == '0') --kept;
  const int k = rounded.exponent + 1;  // digits in front of the point
  if (k >= 1 && k <= kSignificantDigits) {
    out.put(rounded.digits, k);
    if (kept > k) {
      out.put('.');
      out.put(rounded.digits + k, kept - k);
    }
  } else if (k == 0 || k == -1) {
    out.put(k == 0 ? "0." : "0.0", k == 0 ? 2 : 3);
    out.put(rounded.digits, kept);
  } else {
    out.put(rounded.digits[0]);
    if (kept > 1) {
      out.put('.');
      out.put(rounded.digits + 1, kept - 1);
    }
    putExponent(out, rounded.exponent);
  }
}

// realToText's sink: keeps every character but blanks.
struct Collected {
  char chars[32] = {};
  int size = 0;
};

void collectWithoutBlanks(const char* text, int count, void* context) {
  auto& collected = *static_cast<Collected*>(context);
  const int length = count < 0 ? static_cast<int>(std::strlen(text)) : count;
  for (int i = 0; i < length; ++i) {
    if (text[i] != ' ' && collected.size < static_cast<int>(sizeof collected.chars)) {
      collected.chars[collected.size++] = text[i];
    }
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the decimal number at the start of chars (sign, digits with at
// most one point, optional exponent), 0 when none is there.
std::size_t decimalPrefix(const char* chars, std::size_t length) {
  std::size_t at = 0;
  if (at < length && (chars[at] == '+' || chars[at] == '-')) ++at;
  std::size_t digits = 0;
  const auto skipDigits = [&] {
    while (at < length && isDigit(chars[at])) {
      ++at;
      ++digits;
    }
  };
  skipDigits();
  if (at < length && chars[at] == '.') {
    ++at;
    skipDigits();
  }
  if (digits == 0) return 0;
  if (at < length && (chars[at] == 'e' || chars[at] == 'E')) {
    std::size_t exponentEnd = at + 1;
    if (exponentEnd < length && (chars[exponentEnd] == '+' || chars[exponentEnd] == '-')) {
      ++exponentEnd;
    }
    if (exponentEnd < length && isDigit(chars[exponentEnd])) {
      while (exponentEnd < length && isDigit(chars[exponentEnd])) ++exponentEnd;
      at = exponentEnd;
    }
  }
  return at;
}

// Converts exactly the scanned prefix: strtod never sees the characters after
// it, so its hexadecimal and spelled-out forms cannot come into play.
double convertDecimal(const char* number, std::size_t length) {
  char shortCopy[64] = {};
  std::string longCopy;
  const char* copy = shortCopy;
  if (length < sizeof shortCopy) {
    std::memcpy(shortCopy, number, length);
  } else {
    longCopy.assign(number, length);
    copy = longCopy.c_str();
  }
  const int savedErrno = errno;
  errno = 0;
  double value = std::strtod(copy, nullptr);
  if (errno == ERANGE) {
    if (std::isinf(value)) {
      value = std::copysign(DBL_MAX, value);
    } else if (std::fabs(value) < DBL_MIN) {
      value = std::copysign(0.0, value);  // underflow reads as zero, not a denormal
    }
  }
  errno = savedErrno;
  return value;
}

}  // namespace

TextValue intToText(std::int16_t n) {
  char digits[8] = {};
  int size = 0;
  std::int32_t magnitude = n < 0 ? -std::int32_t{n} : n;
  do {
    digits[size++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (n < 0) digits[size++] = '-';
  TextValue result = textNew(static_cast<std::size_t>(size));
  char* out = result.mutableChars();
  for (int i = 0; i < size; ++i) out[i] = digits[size - 1 - i];
  return result;
}

void formatReal(double x, RealSink sink, void* context) {
  LayoutBuffer out;
  const bool negative = x < 0;
  const double magnitude = negative ? -x : x;
  out.put(negative ? '-' : ' ');
  if (magnitude == 0) {
    out.put('0');
  } else if (std::isinf(magnitude)) {
    out.put("INF", 3);
  } else if (std::isnan(magnitude)) {
    out.put("NAN", 3);
  } else {
    putDigits(out, roundTo12Digits(magnitude));
  }
  sink(out.finish(), -1, context);
}

TextValue realToText(double x) {
  Collected collected;
  formatReal(x, collectWithoutBlanks, &collected);
  TextValue result = textNew(static_cast<std::size_t>(collected.size));
  std::memcpy(result.mutableChars(), collected.chars, static_cast<std::size_t>(collected.size));
  return result;
}

double textToReal(TextValue v) {
  double value = 0;
  const char* chars = v.chars();
  const std::size_t length = v.length();
  std::size_t start = 0;
  while (start < length && isWhiteSpace(chars[start])) ++start;
  const std::size_t prefix = decimalPrefix(chars + start, length - start);
  if (prefix > 0) value = convertDecimal(chars + start, prefix);
  textRelease(v);
  return value;
}

}  // namespace kelmora::runtime
