// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the escapes for TSV and HTML: UTF-8 kept, everything that would
// break a row or a page escaped or replaced.
#include "audit/text_escapes.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmora::audit {
namespace {

// Runs tables of inputs through tsvField and htmlText, then checks utf8Length directly at the
// edges of valid UTF-8. The tables mix plain text, bytes with a meaning in the output format,
// control bytes and malformed sequences. A malformed sequence is expected to be escaped or
// replaced byte by byte, not as one unit.
TEST(TextEscapes, TsvEscapesWhatWouldBreakARowAndKeepsUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Texts with a zero byte are built with an explicit length, because a plain literal would end at
  // the zero.
  const std::vector<Case> cases = {
      {"plain", "SYSTEM DISK", "SYSTEM DISK"},
      {"tab and line ends", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"backslash", "C:\\DOS", "C:\\\\DOS"},
      {"other control bytes and DEL", std::string("\x01\x1B[0m\x7F", 6), "\\x01\\x1b[0m\\x7f"},
      {"a zero byte", std::string("a\0b", 3), "a\\x00b"},
      {"UTF-8 kept", "\u2552\u00C7\U0001F4BE", "\u2552\u00C7\U0001F4BE"},
      {"a byte that is not UTF-8", "DISK\xFF\xE9", "DISK\\xff\\xe9"},
      {"a sequence cut short", "\xE2\x94", "\\xe2\\x94"},
      {"an overlong form", "\xC0\xAF", "\\xc0\\xaf"},
      {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(tsvField(test.text), test.expected) << test.name;
  }
}

TEST(TextEscapes, HtmlTextCannotOpenATagAndKeepsUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The last text has 5 bytes: escape, zero, 0xFF, a dot and DEL. Four become U+FFFD and the dot
  // stays.
  const std::vector<Case> cases = {
      {"markup", "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"references and quotes", "a&b \"c\"", "a&amp;b &quot;c&quot;"},
      {"UTF-8 kept, a line end kept", "\u2592\u263A\n", "\u2592\u263A\n"},
      {"control bytes and bytes that are not UTF-8", std::string("\x1B\0\xFF.\x7F", 5),
       "\uFFFD\uFFFD\uFFFD.\uFFFD"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(htmlText(test.text), test.expected) << test.name;
  }
}

TEST(TextEscapes, Utf8Lengths) {
  EXPECT_EQ(utf8Length("A"), 1u);
  EXPECT_EQ(utf8Length("\u00E9"), 2u);
  EXPECT_EQ(utf8Length("\u2592"), 3u);
  EXPECT_EQ(utf8Length("\U0001F4BE"), 4u);
  // These bytes would decode to U+110000, one past the limit: 0xF4 is a valid lead, but the byte
  // after it may not exceed 0x8F.
  EXPECT_EQ(utf8Length("\xF4\x90\x80\x80"), 0u) << "past U+10FFFF";
  // Three bytes that would decode to U+0000, which UTF-8 writes in one.
  EXPECT_EQ(utf8Length("\xE0\x80\x80"), 0u) << "overlong";
}

}  // namespace
}  // namespace kelmora::audit
