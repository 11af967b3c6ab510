// SPDX-License-Identifier: GPL-3.0-or-later
// Number fields: the plain decimal read in one pass converts exactly as the
// kept characters do through decimalToReal and decimalToLong, and as
// from_chars does; other forms are left to those conversions.
#include "runtime/number_field.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

namespace kelmora::runtime {
namespace {

// The standard conversion of the digits and point, with the sign applied after.
double fromChars(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  // A leading plus must be skipped, as from_chars does not accept one. The minus is skipped too
  // and put back at the end, so "-0" gives negative zero.
  const std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  double value = 0;
  std::from_chars(text.data() + start, text.data() + text.size(), value,
                  std::chars_format::general);
  return negative ? -value : value;
}

// Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal. The bytes are copied with
// memcpy because reading a double through an integer pointer is not allowed.
std::uint64_t bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The length is what scan consumed, even when the prefix is unusable: "+." gives 2 with no digit
// in it. Leading zeros count as digits, so fifteen zeros are usable, but "0000000000000001" has 16
// digits and is not, though its value is 1.
TEST(PlainDecimal, ScansTheFormAndStopsAtAnythingElse) {
  struct Case {
    const char* text;
    std::size_t length;
    bool usable;
  } cases[] = {
      {"25307,", 5, true},
      {"9.99\r", 4, true},
      {"-12.5,", 5, true},
      {"+7", 2, true},
      {"5.", 2, true},
      {".5", 2, true},
      {"12.5.3", 4, true},
      {"12e5", 2, true},
      {"1 2", 1, true},
      {"", 0, false},
      {"-", 1, false},
      {".", 1, false},
      {"+.", 2, false},
      {"abc", 0, false},
      {"123456789012345", 15, true},
      {"1234567890123456", 16, false},
      {"12345678.12345678", 17, false},
      {"000000000000000", 15, true},
      {"0000000000000001", 16, false},
  };
  for (const Case& c : cases) {
    PlainDecimal number;
    EXPECT_EQ(number.scan(c.text), c.length) << c.text;
    EXPECT_EQ(number.usable(), c.usable) << c.text;
  }
}

// The integer is the whole part modulo 2^32, negated after that. For "-2147483649", 0 - 2147483649
// wraps to 2147483647; 999999999999999 leaves 2764472319, which as a signed value is -1530494977.
TEST(PlainDecimal, ConvertsAsTheStandardConversionsDo) {
  struct Case {
    const char* text;
    double real;
    std::int32_t integer;
  } cases[] = {
      {"9.99", 9.99, 9},
      {"3.30", 3.3, 3},
      {"25307", 25307, 25307},
      {"-0", -0.0, 0},
      {"-12.75", -12.75, -12},
      {"+.5", 0.5, 0},
      {"4294967297", 4294967297.0, 1},  // 32-bit values wrap
      {"-2147483649", -2147483649.0, 2147483647},
      {"999999999999999", 999999999999999.0, -1530494977},
      {"0.00000000000001", 1e-14, 0},
  };
  for (const Case& c : cases) {
    PlainDecimal number;
    ASSERT_EQ(number.scan(c.text), std::strlen(c.text)) << c.text;
    // Must hold before real() is called, since the number of fraction digits indexes a table that
    // ends at 10^15.
    ASSERT_TRUE(number.usable()) << c.text;
    EXPECT_EQ(bitsOf(number.real()), bitsOf(c.real)) << c.text;
    EXPECT_EQ(number.integer(), c.integer) << c.text;
    EXPECT_EQ(bitsOf(decimalToReal(c.text)), bitsOf(c.real)) << c.text;
    EXPECT_EQ(decimalToLong(c.text), c.integer) << c.text;
  }
}

// Random plain decimals of 1 to 15 digits with the point anywhere: the one-pass
// value is bit for bit the correctly rounded one.
TEST(PlainDecimal, MatchesFromCharsBitForBit) {
  // The fixed seed makes each run test the same texts, so a failure can be repeated.
  std::mt19937 random(1988);
  for (int round = 0; round < 200000; ++round) {
    const int digits = 1 + static_cast<int>(random() % 15);
    std::string text = (random() % 4 == 0) ? "-" : "";
    // Ranges from -1 to digits. With 3 digits, 0 puts the point before the first digit and 3 puts
    // it after the last.
    const int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: no point
    for (int i = 0; i < digits; ++i) {
      if (i == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    // The loop writes a point only in front of a digit, so one at the very end is added here.
    if (point == digits) text += '.';
    PlainDecimal number;
    ASSERT_EQ(number.scan(text), text.size()) << text;
    ASSERT_TRUE(number.usable()) << text;
    ASSERT_EQ(bitsOf(number.real()), bitsOf(fromChars(text))) << text;
    ASSERT_EQ(number.integer(), decimalToLong(text)) << text;
  }
}

// These texts fall outside the plain form or have no digits. decimalToLong stops at the exponent
// mark, so "1e3" is 1000 as a real but 1 as an integer. An exponent out of range gives infinity
// when positive and 0 when negative; textToReal differs here, giving DBL_MAX for "1e999".
TEST(DecimalConversions, OtherFormsGoTheStandardWay) {
  struct Case {
    const char* text;
    double real;
    std::int32_t integer;
  } cases[] = {
      {"1234567890123456.5", 1234567890123456.5, 1015724736},
      {"1e3", 1000, 1},
      {"\t7", 7, 7},
      {"12ab", 12, 12},
      {"1e999", HUGE_VAL, 1},
      {"-1e999", -HUGE_VAL, -1},
      {"1e-999", 0, 1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bitsOf(decimalToReal(c.text)), bitsOf(c.real)) << c.text;
    EXPECT_EQ(decimalToLong(c.text), c.integer) << c.text;
  }
}

}  // namespace
}  // namespace kelmora::runtime
