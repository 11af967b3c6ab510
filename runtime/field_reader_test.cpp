// SPDX-License-Identifier: GPL-3.0-or-later
// The field reader over the fake platform: the byte, number and text rules,
// fields across refills and through small buffers, and where "SL" and "OM"
// leave the stream.
#include "runtime/field_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/display_driver.h"
#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

constexpr TextConstant kDataName("T.DAT");
constexpr Continuation kGeneralHandler = 100;
constexpr Continuation kFileHandler = 1;

std::string letters(ErrorCode code) { return {code.first(), code.second()}; }

// One field of the current input as text: [text], or the number.
std::string readField(char code) {
  if (code == 's') {
    TextVar value;
    readTextField(value);
    return "[" + std::string(value.view()) + "]";
  }
  if (code == 'r') {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", readRealField());
    return text;
  }
  if (code == 'l') return std::to_string(readLongField());
  return std::to_string(readIntegerField());
}

class FieldReaderTest : public kelmora::testing::RuntimeTest {
 protected:
  FieldReaderTest() : RuntimeTest(128 * 1024) {}
  void SetUp() override {
    initRuntime(0);
    setDisplayMode(1);
  }
  void TearDown() override { resetFileTable(); }

  // The fields the codes read from the bytes, then "EF" when the file ran out.
  std::vector<std::string> fieldsOf(const std::string& bytes, const std::string& codes,
                                    std::int16_t bufferBlocks = 10) {
    fake.addFile("T.DAT", bytes);
    openFile(kDataName, 0, 1, bufferBlocks, 0);
    armHandler(1, kFileHandler);
    selectInputFile(1);
    std::vector<std::string> fields;
    try {
      for (const char code : codes) fields.push_back(readField(code));
    } catch (const HandlerTransfer& transfer) {
      fields.push_back(letters(transfer.code));
    }
    closeFile(1);
    return fields;
  }

  std::string row(int r) const { return fake.shownRow(r); }
};

using Fields = std::vector<std::string>;

TEST_F(FieldReaderTest, FieldReaderRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string codes;
    Fields fields;
  } cases[] = {
      {"worked example record",
       "\"PC-DOS\",3.30,25000,01/02/88,10:00:00,22000,01/03/88,10:00:00,30000,01/02/88,"
       "10:00:00,77000,SYSA.COM,SYSB.COM\r\nEND,99,0,,,0,,,0,,,0,,\r\n",
       "srlsslsslsslsssr",
       {"[PC-DOS]", "3.3", "25000", "[01/02/88]", "[10:00:00]", "22000", "[01/03/88]", "[10:00:00]",
        "30000", "[01/02/88]", "[10:00:00]", "77000", "[SYSA.COM]", "[SYSB.COM]", "[END]", "99"}},
      {"line ends and commas separate alike",
       "A\r\nB,C\r\nD\r\n",
       "ssss",
       {"[A]", "[B]", "[C]", "[D]"}},
      {"3.3 and 3.30 are the same version", "3.3,3.30,\"3.30\"\r\n", "rrr", {"3.3", "3.3", "0"}},
      // Intended: with LF-only line ends a number runs on into the next line.
      {"LF only runs a number on", "3.30\n25000,7\r\n", "rl", {"3.3025", "7"}},
      {"LF only runs a text on", "A\nB\nC,D\n", "ss", {"[A\nB\nC]", "EF"}},
      {"leading LFs of a text are skipped", "\n\nA,B\r\n", "ss", {"[A]", "[B]"}},
      {"trailing comma adds an empty field", "A,B,\r\nC\r\n", "ssss", {"[A]", "[B]", "[]", "[C]"}},
      {"blanks stay in a text", " A , B\r\n", "ss", {"[ A ]", "[ B]"}},
      {"blank before a quoted name keeps both quotes",
       "a, \"SYS.COM\",x\r\n",
       "sss",
       {"[a]", "[ \"SYS.COM\"]", "[x]"}},
      {"quoted value keeps commas", "\"A,B\",C\r\n", "ss", {"[A,B]", "[C]"}},
      {"after the closing quote up to the comma is dropped",
       "\"AB\"junk,C\r\n",
       "ss",
       {"[AB]", "[C]"}},
      {"after the closing quote up to the CR is dropped", "\"A\" \r\nB\r\n", "ss", {"[A]", "[B]"}},
      {"a CR ends an open quote", "\"AB\r\nC\r\n", "ss", {"[AB]", "[C]"}},
      {"a quote inside a text is ordinary", "A\"B\"\r\n", "s", {"[A\"B\"]"}},
      {"empty text at a line start", "\r\nX\r\n", "ss", {"[]", "[X]"}},
      {"the byte after a CR is dropped whatever it is", "A\rXB\r\n", "ss", {"[A]", "[B]"}},
      {"1Ah before the end", "A,B\x1a,C\r\n", "sss", {"[A]", "EF"}},
      {"1Ah as a field's first byte", "A,\x1a", "ss", {"[A]", "EF"}},
      {"no final line end", "A,B", "ss", {"[A]", "EF"}},
      {"CR without LF at the end", "A,B\r", "ss", {"[A]", "EF"}},
      {"CR followed by 1Ah", "A\r\x1a", "s", {"EF"}},
      {"empty file", "", "s", {"EF"}},
      {"number at the end without a line end", "12", "l", {"EF"}},
      {"blanks vanish from numbers", " 1 2 , 3 . 5 E 1 ,- 4\r\n", "lrl", {"12", "35", "-4"}},
      {"letters end the conversion",
       "abc,12ab,+5,\t7,0x1A,1e,5.,.5,inf,-\r\n",
       "lllllrrrrr",
       {"0", "12", "5", "7", "0", "1", "5", "0.5", "0", "0"}},
      {"exponents",
       "1e3,1E+2,25e-1,1e999,-1e999,1e-999\r\n",
       "rrrrrr",
       {"1000", "100", "2.5", "inf", "-inf", "0"}},
      {"LFs inside a number are skipped", "1\n2,3\r\n", "ll", {"12", "3"}},
      {"32-bit values wrap",
       "2147483648,-2147483649,4294967297\r\n",
       "lll",
       {"-2147483648", "2147483647", "1"}},
      {"16-bit values keep the low bits",
       "70000,-32769,65535,12\r\n",
       "iiii",
       {"4464", "32767", "-1", "12"}},
      {"at most 100 characters are kept",
       std::string(99, '0') + "1" + "5 6,7\r\n",
       "ll",
       {"1", "7"}},
      {"blanks do not count towards the 100", std::string(150, ' ') + "42\r\n", "l", {"42"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fieldsOf(c.bytes, c.codes), c.fields) << c.name;
    EXPECT_EQ(heap.heap().blocksInUse(), 0u) << c.name;
  }
}

TEST_F(FieldReaderTest, EndOfFileMarkStopsEveryLaterRead) {
  fake.addFile("T.DAT",
               "A\x1a"
               "B,C\r\n");
  openFile(kDataName, 0, 1, 10, 0);
  armHandler(1, kFileHandler);
  TextVar field;
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      fileInputList<"s">(1, field);
      FAIL() << "read past 1Ah";
    } catch (const HandlerTransfer& transfer) {
      EXPECT_EQ(transfer.slot, 1);
      EXPECT_EQ(transfer.continuation, kFileHandler);
      EXPECT_EQ(letters(transfer.code), "EF");
    }
  }
  EXPECT_EQ(field.view(), "");  // an abandoned field leaves its target alone
  closeFile(1);
}

TEST_F(FieldReaderTest, FileInputListFillsTheTargetsInOrder) {
  fake.addFile("T.DAT", "OS2,10.2,-5,7,\"x y\"\r\n");
  openFile(kDataName, 0, 1, 10, 0);
  TextVar name;
  TextVar quoted;
  double version = 0;
  std::int32_t size = 0;
  std::int16_t small = 0;
  fileInputList<"srl?i-s">(1, name, version, size, small, quoted);
  EXPECT_EQ(name.view(), "OS2");
  EXPECT_EQ(version, 10.2);
  EXPECT_EQ(size, -5);
  EXPECT_EQ(small, 7);
  EXPECT_EQ(quoted.view(), "x y");
  closeFile(1);
}

TEST_F(FieldReaderTest, LongTextRaisesStringLengthTheGeneralWay) {
  EXPECT_EQ(fieldsOf(std::string(16380, 'x') + "\r\n", "l"), Fields{"0"});
  Fields longest = fieldsOf(std::string(16380, 'x') + "\r\n", "s");
  ASSERT_EQ(longest.size(), 1u);
  EXPECT_EQ(longest[0].size(), 16382u);

  fake.addFile("T.DAT", std::string(16381, 'x') + "\r\n");
  openFile(kDataName, 0, 1, 10, 0);
  armHandler(1, kFileHandler);  // a file slot does not catch "SL"
  markLine(644);
  TextVar field;
  EXPECT_THROW(fileInputList<"s">(1, field), platform::ProcessExit);
  EXPECT_EQ(fake.exitStatus(), 3);
  EXPECT_EQ(row(0), "Error SL");
  EXPECT_EQ(row(1), "Line number = 644");
  // Only the buffer and the name copy remain: the partial text was released.
  EXPECT_EQ(heap.heap().blocksInUse(), 2u);
}

// The field reader takes a field from the buffer at once when it lies there
// whole, and byte by byte when a refill falls in it; both give the same. Each
// case is read with its first byte at every offset around the end of the
// first 1280-byte buffer (after a filler field), and through buffers of 1 and
// 128 bytes.
TEST_F(FieldReaderTest, FieldsAcrossARefillReadAsAnywhereElse) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string codes;
    Fields fields;
  } cases[] = {
      {"plain texts", alphabet + ",abc\r\nX,", "sss", {"[" + alphabet + "]", "[abc]", "[X]"}},
      {"a CR ends a text, the next byte dropped", "AB\rXC\r\nD,", "sss", {"[AB]", "[C]", "[D]"}},
      {"empty texts", ",,\r\n,", "sss", {"[]", "[]", "[]"}},
      {"leading LFs of a text", "\n\nAB,C\n,", "ss", {"[AB]", "[C\n]"}},
      {"quoted text with a comma, then junk",
       "\"QUOTED, VALUE\"junk,next\r\n",
       "ss",
       {"[QUOTED, VALUE]", "[next]"}},
      {"quoted text ended by a CR", "\"OPEN QUOTE\r\nB,", "ss", {"[OPEN QUOTE]", "[B]"}},
      {"blanks and LFs dropped from numbers",
       "3 . 3\n0,\n 25307 ,-12\r\n",
       "rli",
       {"3.3", "25307", "-12"}},
      {"plain decimals", "9.99,25307,-0.5,+7\r\n", "rlrl", {"9.99", "25307", "-0.5", "7"}},
      {"decimals of 16 and more digits",
       "1234567890123456.5,12345678901234567890\r\n",
       "rl",
       {"1.23456789012346e+15", "-350287150"}},
      {"more than 100 number characters", std::string(99, '0') + "123456,7\r\n", "ll", {"1", "7"}},
      {"1Ah in a text", "AB\x1a,CD", "ss", {"EF"}},
      {"1Ah after a CR", "AB\r\x1a", "s", {"EF"}},
      {"1Ah in a number", "12\x1a,", "l", {"EF"}},
      {"end of file in a text", "ABC", "s", {"EF"}},
      {"end of file after a CR", "ABC\r", "s", {"EF"}},
  };
  for (const Case& c : cases) {
    for (std::size_t at = 1280 - 40; at <= 1281; ++at) {
      const std::string filler(at - 1, 'f');
      Fields expected{"[" + filler + "]"};
      expected.insert(expected.end(), c.fields.begin(), c.fields.end());
      EXPECT_EQ(fieldsOf(filler + "," + c.bytes, "s" + c.codes), expected)
          << c.name << ", first byte at " << at;
    }
    for (const std::int16_t blocks : {std::int16_t{0}, std::int16_t{1}}) {
      EXPECT_EQ(fieldsOf(c.bytes, c.codes, blocks), c.fields) << c.name << ", blocks " << blocks;
    }
    EXPECT_EQ(heap.heap().blocksInUse(), 0u) << c.name;
  }
}

// A failed DOS read ends the file for the reader: the field being read
// raises "EF" through the file's slot, whether the first read or a refill
// failed, and no byte of the failed read is taken.
TEST_F(FieldReaderTest, AFailedDosReadIsTheEndOfTheFile) {
  const std::string bytes = "A," + std::string(200, 't') + ",Z\r\n";
  struct Case {
    const char* name;
    int readsBefore;
    Fields fields;
  } cases[] = {
      {"the first read", 0, {"EF"}},
      {"the refill inside the second text", 1, {"[A]", "EF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = kelmora::testing::FakePlatform();
    fake.failNextRead(platform::dos_error::kAccessDenied, c.readsBefore);
    EXPECT_EQ(fieldsOf(bytes, "sss", 1), c.fields);
    EXPECT_EQ(fake.readCounts(), std::vector<std::uint16_t>(c.readsBefore + 1, 128))
        << "nothing is read after the failure";
    EXPECT_EQ(heap.heap().blocksInUse(), 0u);
  }
}

// A list reads its fields as single reads do, wherever the refills fall, and
// a raise in the middle leaves the targets read before it filled.
TEST_F(FieldReaderTest, AListReadsAsItsFieldsOneByOne) {
  std::string bytes;
  for (int record = 0; record < 60; ++record) {
    const std::string name(static_cast<std::size_t>(record % 19),
                           static_cast<char>('a' + record % 26));
    bytes += (record % 5 == 0 ? "\"" + name + ", q\"" : name) + "," + std::to_string(record) +
             ".25, " + std::to_string(record * 977) + (record % 3 == 0 ? "\r\n" : ",") + "-" +
             std::to_string(record) + "," + name + "\r\n";
  }
  bytes += "last,1.5,\x1a";
  for (const std::int16_t blocks : {std::int16_t{0}, std::int16_t{1}, std::int16_t{10}}) {
    const Fields expected = fieldsOf(
        bytes,
        [] {
          std::string codes;
          for (int record = 0; record < 60; ++record) codes += "srlis";
          return codes + "srls";
        }(),
        blocks);
    fake.addFile("T.DAT", bytes);
    openFile(kDataName, 0, 1, blocks, 0);
    armHandler(1, kFileHandler);
    Fields listed;
    TextVar name;
    TextVar last;
    double real = 0;
    std::int32_t size = 0;
    std::int16_t small = 0;
    const auto text = [](const TextVar& var) {
      return std::string(1, '[').append(var.view()).append(1, ']');
    };
    const auto number = [](double value) {
      char digits[40];
      std::snprintf(digits, sizeof digits, "%.15g", value);
      return std::string(digits);
    };
    for (int record = 0; record <= 60; ++record) {
      try {
        fileInputList<"srlis">(1, name, real, size, small, last);
        listed.insert(listed.end(), {text(name), number(real), std::to_string(size),
                                     std::to_string(small), text(last)});
      } catch (const HandlerTransfer& transfer) {
        // The fields before the end mark are in their targets.
        listed.insert(listed.end(), {text(name), number(real), letters(transfer.code)});
      }
    }
    closeFile(1);
    EXPECT_EQ(listed, expected) << blocks;
  }
}

// Texts of every short length come back exactly, wherever they lie.
TEST_F(FieldReaderTest, TextsOfEveryShortLengthReadBackExactly) {
  std::string bytes;
  Fields expected;
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + (i * 7 + length) % 26);
    bytes += text + (length % 3 == 0 ? "\r\n" : ",");
    expected.push_back("[" + text + "]");
  }
  for (const std::int16_t blocks : {std::int16_t{0}, std::int16_t{1}, std::int16_t{10}}) {
    EXPECT_EQ(fieldsOf(bytes, std::string(expected.size(), 's'), blocks), expected) << blocks;
  }
}

// "SL" and "OM" are raised at the byte where the byte rules raise them, so a
// general handler that goes on reading finds the rest of the field.
TEST_F(FieldReaderTest, TooLongAndNoMemoryLeaveTheStreamWhereTheByteRulesDo) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int16_t blocks;
    bool fillHeap;
    const char* code;
    std::string next;  // the field read after the raise
  } cases[] = {
      // The 16381st character has been read when "SL" is raised.
      {"16381 plain characters and 5 more", std::string(16386, 'x') + ",N\r\n", 10, false, "SL",
       "[xxxxx]"},
      {"16381 quoted characters and 5 more", "\"" + std::string(16386, 'q') + "\",N\r\n", 10, false,
       "SL", "[qqqqq\"]"},
      {"16381 characters through 128 bytes", std::string(16386, 'x') + ",N\r\n", 1, false, "SL",
       "[xxxxx]"},
      // A short field is taken with its end before the allocation fails.
      {"a short field in the buffer", "ABC,DEF\r\n", 10, true, "OM", "[DEF]"},
      {"a short field byte by byte", "ABCDEFGHIJ,DEF\r\n", 0, true, "OM", "[DEF]"},
      {"a quoted field", "\"ABC\"x,DEF\r\n", 10, true, "OM", "[DEF]"},
      // A long field fails at its first 512-character chunk.
      {"a field of several chunks", std::string(600, 'x') + ",D\r\n", 10, true, "OM",
       "[" + std::string(88, 'x') + "]"},
  };
  for (const Case& c : cases) {
    HeapScope small(64 * 1024);
    {
      TextVar target;
      fake.addFile("T.DAT", c.bytes);
      openFile(kDataName, 0, 1, c.blocks, 0);
      armHandler(0, kGeneralHandler);
      std::vector<std::uint8_t*> filler;
      while (c.fillHeap) {
        std::uint8_t* block = small.heap().allocate(1);
        if (block == nullptr) break;
        filler.push_back(block);
      }
      try {
        fileInputList<"s">(1, target);
        ADD_FAILURE() << c.name << ": nothing raised";
      } catch (const HandlerTransfer& transfer) {
        EXPECT_EQ(letters(transfer.code), c.code) << c.name;
        EXPECT_EQ(transfer.slot, 0) << c.name;
      }
      EXPECT_EQ(target.view(), "") << c.name;
      for (std::uint8_t* block : filler) small.heap().release(block);
      EXPECT_EQ(readField('s'), c.next) << c.name;
      closeFile(1);
    }
    EXPECT_EQ(small.heap().blocksInUse(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace kelmora::runtime
