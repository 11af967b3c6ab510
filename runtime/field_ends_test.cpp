// SPDX-License-Identifier: GPL-3.0-or-later
// The field-end scans: which bytes a window marks, and where a field is
// known to end from the buffer alone.
#include "runtime/field_ends.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmora::runtime {
namespace {

const std::uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::string marked(std::uint64_t bits) {
  std::string marks;
  for (unsigned at = 0; at < 64; ++at) marks += (bits >> at) & 1 ? '^' : '.';
  return marks;
}

TEST(WindowBits, MarksEndsAndTheBytesNoCommonRecordHolds) {
  // Every 16 bytes a byte of another kind, so that each lane of each chunk
  // is seen: commas, control bytes (CR, LF, 1Ah, tab), a quote, and the
  // bytes next to them, none of which is marked.
  std::string bytes(64, 'a');
  bytes[0] = ',';
  bytes[15] = '\r';
  bytes[16] = '\n';
  bytes[31] = '\x1a';
  bytes[32] = '"';
  bytes[47] = '\t';
  bytes[48] = '+';
  bytes[49] = '-';
  bytes[50] = ' ';
  bytes[51] = '!';
  bytes[52] = '#';
  bytes[53] = '\x20';
  bytes[62] = '\xff';
  bytes[63] = ',';
  const WindowBits bits = windowBits(bytesOf(bytes));
  EXPECT_EQ(marked(bits.ends), "^..............^^..............^...............^...............^");
  EXPECT_EQ(marked(bits.unusual),
            "...............^^..............^^..............^................");
}

TEST(FieldEnds, FindsAFieldsEndOnlyWhenTheBufferHoldsIt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    std::size_t length;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"a comma", "ab,cd", true, 2, 3},
      {"CR LF", "ab\r\ncd", true, 2, 4},
      {"CR and any byte", "ab\r,cd", true, 2, 4},
      {"CR last in the buffer", "ab\r", false, 0, 0},
      {"CR then 1Ah", "ab\r\x1a", false, 0, 0},
      {"1Ah", "ab\x1a,", false, 0, 0},
      {"the buffer ends first", "abc", false, 0, 0},
      {"an empty field", ",", true, 0, 1},
      {"a field of 63 bytes", std::string(63, 'x') + ",", true, 63, 64},
      {"a field of 64 bytes", std::string(64, 'x') + ",", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldEnds ends;
    std::size_t length = 0;
    std::size_t consumed = 0;
    EXPECT_EQ(ends.find(bytesOf(c.bytes), c.bytes.size(), length, consumed), c.found);
    if (c.found) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(consumed, c.consumed);
    }
  }
}

TEST(FieldEnds, FieldsOfOneWindowAreFoundFromItsMarks) {
  const std::string bytes = "a,bb,ccc\r\n" + std::string(80, 'd') + ",";
  const std::uint8_t* run = bytesOf(bytes);
  std::size_t size = bytes.size();
  FieldEnds ends;
  std::vector<std::size_t> lengths;
  std::size_t length = 0;
  std::size_t consumed = 0;
  while (ends.find(run, size, length, consumed)) {
    lengths.push_back(length);
    run += consumed;
    size -= consumed;
  }
  // The last field is longer than a window.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(size, 81u);
}

TEST(RunLength, CountsTheBytesBeforeTheFirstStop) {
  EXPECT_EQ(runLength(bytesOf("abc,d"), 5, kPlainTextEnds), 3u);
  EXPECT_EQ(runLength(bytesOf("abc\"d"), 5, kQuotedTextEnds), 3u);
  const std::string longer = std::string(40, 'x') + "\r";
  EXPECT_EQ(runLength(bytesOf(longer), longer.size(), kPlainTextEnds), 40u);
  EXPECT_EQ(runLength(bytesOf(longer), 40, kPlainTextEnds), 40u);
}

}  // namespace
}  // namespace kelmora::runtime
