// SPDX-License-Identifier: GPL-3.0-or-later
// Number and text conversion: the real number layout, integer texts, and the
// decimal-only reading of texts back into reals.
#include "runtime/number_conversion.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

// Each test starts from a freshly initialised runtime with the general handler, slot 0, armed. An
// error raised without a file slot then reaches the test as a HandlerTransfer exception, which the
// last test catches to read its code.
class NumberConversion : public kelmora::testing::RuntimeTest {
 protected:
  NumberConversion() {
    initRuntime(0);
    armHandler(0, 1);
  }
};

using kelmora::testing::temporary;

// What formatReal handed to its sink.
struct SinkCalls {
  // One entry per call of the sink, in step with counts, so the size shows how often formatReal
  // called it.
  std::vector<std::string> texts;
  std::vector<int> counts;
};

// The context is the SinkCalls whose address the test passes as the third argument of formatReal.
// The text is read up to its NUL and copied, so it can be compared after the sink has returned.
void recordSink(const char* text, int count, void* context) {
  auto& calls = *static_cast<SinkCalls*>(context);
  calls.texts.emplace_back(text);
  calls.counts.push_back(count);
}

// Checks that the result is a temporary with a NUL after its last character, then gives it back.
// The string is copied before textRelease, since the view points into the value's own characters.
// Without the release the block counts in the tests would not return to 0.
std::string realToString(double x) {
  TextValue v = realToText(x);
  std::string s(v.view());
  EXPECT_TRUE(v.isTemporary());
  EXPECT_EQ(v.chars()[v.length()], '\0');
  textRelease(v);
  return s;
}

// The layout keeps a position for the number's sign and one for the exponent's, blank when there
// is no minus. The text has neither blank: 1234567890123 is laid out as " 1.23456789012E 12" and
// becomes "1.23456789012E12". The last field names the failing row in the trace.
struct LayoutCase {
  double x;
  const char* layout;
  const char* text;
  const char* pins;
};

// The form is chosen after rounding to 12 significant digits, so rows close to a limit matter
// most. 999999999999.5 has twelve integer digits, but rounds to 1000000000000, which has thirteen,
// and so appears as 1E 12. At the small end 0.01 still has the fixed form, while 0.005 takes an
// exponent.
const LayoutCase kLayoutCases[] = {
    {3.3, " 3.3", "3.3", "version 3.3, sign-position blank"},
    {3.31, " 3.31", "3.31", "two fraction digits"},
    {4, " 4", "4", "whole number has no point"},
    {10, " 10", "10", "trailing zero of the integer part kept"},
    {100, " 100", "100", "integer digits include dropped zeros"},
    {31415, " 31415", "31415", "five integer digits"},
    {0, " 0", "0", "zero has its own layout"},
    {-0.0, " 0", "0", "negative zero lays out like zero"},
    {-1, "-1", "-1", "minus in the sign position"},
    {-2.5, "-2.5", "-2.5", "negative with fraction"},
    {0.5, " 0.5", "0.5", "k = 0 writes 0 and the point"},
    {0.05, " 0.05", "0.05", "k = -1 writes one leading fraction zero"},
    {0.005, " 5E-03", "5E-03", "e = -3 goes to exponent notation"},
    {0.00001, " 1E-05", "1E-05", "single digit in exponent form"},
    {0.000015, " 1.5E-05", "1.5E-05", "exponent form with fraction"},
    {2.0 / 3.0, " 0.666666666667", "0.666666666667", "rounded to 12 significant digits"},
    {123456789012, " 123456789012", "123456789012", "twelve integer digits stay fixed"},
    {1234567890123, " 1.23456789012E 12", "1.23456789012E12", "thirteen digits go to exponent"},
    {1000000000000, " 1E 12", "1E12", "exponent sign blank for e >= 0"},
    {999999999999.5, " 1E 12", "1E12", "rounding raises the exponent"},
    {6.02e23, " 6.02E 23", "6.02E23", "large exponent, two digits"},
    {0.01, " 0.01", "0.01", "lower end of the leading-zero form"},
    {0.0999999999999999, " 0.1", "0.1", "rounding lifts 0.0999.. into k = 0"},
    {0.00999999999999999, " 0.01", "0.01", "rounding lifts 0.00999.. into k = -1"},
    {99999999999.99999, " 100000000000", "100000000000", "rounding to twelve integer digits"},
    {-1.5e-5, "-1.5E-05", "-1.5E-05", "both minus signs kept"},
    {1.5e-10, " 1.5E-10", "1.5E-10", "two-digit negative exponent"},
    {1e100, " 1E 100", "1E100", "three-digit exponent written in full (our choice)"},
    {-1e-100, "-1E-100", "-1E-100", "three-digit negative exponent in full"},
    {DBL_MAX, " 1.79769313486E 308", "1.79769313486E308", "largest double"},
    {INFINITY, " INF", "INF", "infinity (our choice)"},
    {-INFINITY, "-INF", "-INF", "negative infinity (our choice)"},
    {NAN, " NAN", "NAN", "NaN (our choice)"},
};

TEST_F(NumberConversion, FormatRealLayoutsAndRealToText) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.pins);
    SinkCalls calls;
    formatReal(c.x, recordSink, &calls);
    // Stops here if the sink was not called exactly once, as the next lines index the first entry.
    ASSERT_EQ(calls.texts.size(), 1u);
    EXPECT_EQ(calls.texts[0], c.layout);
    // The count is -1 for each row, whatever the length of the layout; the sink finds the end of
    // the text by its NUL.
    EXPECT_EQ(calls.counts[0], -1);
    EXPECT_EQ(realToString(c.x), c.text);
  }
  // realToString released each temporary, so no row may leave a block behind.
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
}

TEST_F(NumberConversion, LayoutNeverExceedsEighteenCharactersForTwoDigitExponents) {
  // The first two samples fill the limit: a sign, 12 digits, a point, the E, the exponent's sign
  // and two exponent digits make 1 + 12 + 1 + 1 + 1 + 2 = 18. A third exponent digit makes 19, as
  // in the layout of DBL_MAX, hence the limit to two.
  const double samples[] = {-1.23456789012e-99, -1.23456789012e99, -0.0123456789012,
                            -123456789012.0, -0.123456789012};
  for (const double x : samples) {
    SinkCalls calls;
    formatReal(x, recordSink, &calls);
    EXPECT_LE(calls.texts.at(0).size(), 18u) << calls.texts[0];
  }
}

// Unlike the real layout, a number that is not negative gets no leading blank. -32768 is the
// delicate case, since its positive counterpart does not fit in 16 bits.
TEST_F(NumberConversion, IntToTextHasNoBlankAndHandlesTheFullRange) {
  const struct {
    std::int16_t n;
    const char* text;
  } cases[] = {{3, "3"},   {30, "30"},         {0, "0"},         {-5, "-5"},
               {10, "10"}, {-32768, "-32768"}, {32767, "32767"}, {-1, "-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextValue v = intToText(c.n);
    EXPECT_TRUE(v.isTemporary());
    EXPECT_EQ(v.view(), c.text);
    EXPECT_EQ(v.chars()[v.length()], '\0');
    textRelease(v);
  }
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
}

struct ReadCase {
  // A std::string with its own length, not a character pointer, so that a row can hold characters
  // after a NUL.
  std::string text;
  double value;
  const char* pins;
};

TEST_F(NumberConversion, TextToRealReadsTheLeadingDecimalNumberOnly) {
  // The two split literals keep an escape from swallowing the digit after it: "\0" followed
  // directly by 3 would be one octal escape, and "\xA0" followed by 5 one longer hexadecimal
  // escape. The row with the NUL has four characters, of which the first two are read.
  const ReadCase cases[] = {
      {"3.30", 3.3, "trailing zero of the version text"},
      {"3.3", 3.3, "plain version"},
      {"3.300", 3.3, "more trailing zeros"},
      {"4.0", 4, "whole version"},
      {"2.11", 2.11, "two fraction digits"},
      {" 12", 12, "leading blank skipped"},
      {"\t\n\v\f\r 7", 7, "all six white-space characters skipped"},
      {"12abc", 12, "stops at letters"},
      {"abc", 0, "no leading number"},
      {"", 0, "empty text"},
      {"+5", 5, "plus sign"},
      {"-2.5", -2.5, "minus sign"},
      {".5", 0.5, "digits only after the point"},
      {"5.", 5, "digits only before the point"},
      {".", 0, "a point alone is no number"},
      {"-.e1", 0, "sign and point without digits"},
      {"1.2.3", 1.2, "second point ends the number"},
      {"1.5E3x", 1500, "capital exponent mark"},
      {"25e-1", 2.5, "negative exponent"},
      {"1e+2", 100, "signed exponent"},
      {"1e", 1, "exponent mark without digits is not read"},
      {"1e+", 1, "exponent sign without digits is not read"},
      {"7E-x", 7, "exponent sign then a letter"},
      {"0x10", 0, "hexadecimal not recognised: only the 0 counts"},
      {"0X1p3", 0, "hexadecimal float not recognised"},
      {"inf", 0, "spelled-out infinity not recognised"},
      {"-infinity", 0, "spelled-out negative infinity not recognised"},
      {"nan", 0, "NaN not recognised"},
      {"-nan(1)", 0, "signed NaN not recognised"},
      {"1e999", DBL_MAX, "beyond the range gives the largest finite double"},
      {"-1e999", -DBL_MAX, "with the number's sign"},
      {"1e-400", 0, "too small to represent gives 0"},
      {std::string("12\0"
                   "3",
                   4),
       12, "characters end at a NUL"},
      {"\xA0"
       "5",
       0, "a byte 0xA0 is not white space"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.pins);
    // The temporary is consumed by textToReal, so nothing is released here. This comparison takes
    // 0 and -0 as equal; the sign of a zero result is checked in the next test.
    EXPECT_EQ(textToReal(temporary(c.text)), c.value);
  }
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
}

TEST_F(NumberConversion, TextToRealKeepsTheSignOfZeroOfALeadingDecimalPart) {
  // Reading stops at the x, so the number is "-0" and the result is negative zero. It compares
  // equal to 0, which is why signbit is needed as well.
  const double minusHex = textToReal(temporary("-0x1"));
  EXPECT_EQ(minusHex, 0);
  EXPECT_TRUE(std::signbit(minusHex));
  const double tiny = textToReal(temporary("-1e-400"));
  EXPECT_EQ(tiny, 0);
  EXPECT_TRUE(std::signbit(tiny));
  EXPECT_EQ(textToReal(TextValue()), 0);
}

TEST_F(NumberConversion, TextToRealReadsLongDigitStringsWhole) {
  // 9 digits, 16000 zeros, then an exponent that cancels them: the prefix must
  // reach the conversion in full.
  const std::string cancelled = "123456789" + std::string(16000, '0') + "e-16000";
  EXPECT_EQ(textToReal(temporary(cancelled)), 123456789.0);
  // Two characters are taken off for "3.", so the text has exactly kTextMaxLength characters.
  const std::string longest = "3." + std::string(kTextMaxLength - 2, '0');
  EXPECT_EQ(textToReal(temporary(longest)), 3.0);
  // Overflow without an exponent mark: 400 nines are close to 1e400, far above DBL_MAX, and give
  // the largest finite double as "1e999" does.
  EXPECT_EQ(textToReal(temporary(std::string(400, '9'))), DBL_MAX);
  // The 1 stands in the 501st decimal place, so the value is 1e-501 and underflows to 0.
  EXPECT_EQ(textToReal(temporary("0." + std::string(500, '0') + "1")), 0);
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
}

TEST_F(NumberConversion, TextToRealReleasesOnlyATemporary) {
  static constexpr TextConstant kConstant("6.5");
  TextVar var;
  textAssign(var, temporary("2.25"));
  // Counted once the variable has its text, so that later counts show just what a conversion
  // releases or keeps.
  const std::size_t held = heap.heap().blocksInUse();
  EXPECT_EQ(textToReal(var), 2.25);
  EXPECT_EQ(textToReal(kConstant), 6.5);
  EXPECT_EQ(heap.heap().blocksInUse(), held);
  EXPECT_EQ(var.view(), "2.25");
  TextValue v = temporary("1");
  EXPECT_EQ(heap.heap().blocksInUse(), held + 1);
  // This call releases the block of v, which must not be used afterwards.
  EXPECT_EQ(textToReal(v), 1);
  EXPECT_EQ(heap.heap().blocksInUse(), held);
  EXPECT_EQ(textToReal(textNew(0)), 0);  // an empty temporary is released too
  EXPECT_EQ(heap.heap().blocksInUse(), held);
}

TEST_F(NumberConversion, ConversionsToTextRaiseOutOfMemoryOnAFullHeap) {
  // While this scope lives the conversions allocate from its 64 bytes and not from the fixture's
  // heap.
  HeapScope tiny(64);
  ASSERT_NE(tiny.heap().allocate(40), nullptr);  // leaves no room for any block
  // Runs the call and gives the two letters of the error raised, or "none" if it returns normally,
  // so that a missing error shows up as a plain text mismatch.
  const auto codeOf = [](auto&& call) {
    try {
      call();
    } catch (const HandlerTransfer& transfer) {
      return std::string{transfer.code.first(), transfer.code.second()};
    }
    return std::string("none");
  };
  EXPECT_EQ(codeOf([] { intToText(5); }), "OM");
  EXPECT_EQ(codeOf([] { realToText(2.5); }), "OM");
  // The one block left is the 40 bytes taken above: a failed conversion holds on to nothing.
  EXPECT_EQ(tiny.heap().blocksInUse(), 1u);
}

}  // namespace
}  // namespace kelmora::runtime
