// SPDX-License-Identifier: GPL-3.0-or-later
// Record lines read back through the runtime's own field reader: every field
// written comes back unchanged, and every refused value has no form that would.
#include "recorder/record_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/check_rules.h"
#include "runtime/error_trap.h"
#include "runtime/field_reader.h"
#include "runtime/heap.h"
#include "runtime/number_conversion.h"
#include "runtime/runtime_platform.h"
#include "runtime/text_value.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::recorder {
namespace {

using runtime::TextVar;

// The one file number these tests open and read from; open arms a handler for it as well as the
// general one.
constexpr std::int16_t kFile = 1;
// Given to both handlers. firstTextField catches the transfer by its type, so this value is not
// looked at.
constexpr runtime::Continuation kTrapped = 1;

using checker::ReferenceRecord;

// Feeds written bytes through the runtime's reader. A test calls open first, then reads fields or
// whole records in file order, as each read continues where the last one stopped.
class RecordFieldReader : public kelmora::testing::RuntimeTest {
 protected:
  RecordFieldReader() : RuntimeTest(runtime::Heap::kProgramCapacity) {}
  // Initialised before and after each test, so every test starts on a fresh runtime and leaves one
  // behind.
  void SetUp() override { runtime::initRuntime(0); }
  void TearDown() override { runtime::initRuntime(0); }

  // Opens the bytes as file number 1 with both kinds of raise trapped.
  void open(const std::string& bytes) {
    // The handlers are armed before openFile, so a failure to open is trapped like a failure to
    // read.
    fake.addFile("RECORD.DAT", bytes);
    runtime::armHandler(0, kTrapped);
    runtime::armHandler(kFile, kTrapped);
    runtime::openFile(runtime::TextConstant("RECORD.DAT"), 0, kFile, 10, 0);
  }
  void readRecord(ReferenceRecord& r) { checker::readReferenceRecord(kFile, r); }
  // The value of the first text field of the bytes, or none when reading it raises.
  std::optional<std::string> firstTextField(const std::string& bytes) {
    // Opens the file anew for each value, so a caller that tries several must reset the runtime in
    // between.
    open(bytes);
    try {
      TextVar field;
      runtime::fileInputList<"s">(kFile, field);
      return std::string(field.view());
    } catch (const runtime::HandlerTransfer&) {
      // A raise gives no value, which the refusal test counts as the text not coming back.
      return std::nullopt;
    }
  }
};

// The three files differ in size, date and time, so a swapped field shows up in the expected line.
// The sizes add up to 77566, and each test changes only the fields it is about.
RecordValues sampleValues() {
  RecordValues values;
  values.osName = "PC-DOS";
  values.majorVersion = 3;
  values.minorVersion = 30;
  values.shell = {25307, "03/17/87", "12:00:00"};
  values.sysA = {22100, "03/18/87", "12:00:02"};
  values.sysB = {30159, "12/31/99", "23:59:58"};
  values.sysAName = "IBMBIO.COM";
  values.sysBName = "IBMDOS.COM";
  return values;
}

// The fourteen are the name, the version, three fields for each of three files, the total and the
// two system file names.
TEST(RecordLine, WritesTheFourteenFieldsOnOneLineEndedByCrLf) {
  EXPECT_EQ(recordLine(sampleValues()).line,
            "PC-DOS,3.30,25307,03/17/87,12:00:00,22100,03/18/87,12:00:02,30159,12/31/99,"
            "23:59:58,77566,IBMBIO.COM,IBMDOS.COM\r\n");
  // The commas sit in the first and last fields, so quoting is checked both before a comma and
  // before the line end.
  RecordValues quoted = sampleValues();
  quoted.osName = "DOS 3.30, OEM";
  quoted.sysBName = "A,B";
  EXPECT_EQ(recordLine(quoted).line,
            "\"DOS 3.30, OEM\",3.30,25307,03/17/87,12:00:00,22100,03/18/87,12:00:02,30159,"
            "12/31/99,23:59:58,77566,IBMBIO.COM,\"A,B\"\r\n");
  EXPECT_EQ(recordLine(quoted).error, "");
}

TEST(RecordLine, TotalIsTheThirtyTwoBitTwosComplementSum) {
  struct Case {
    std::int32_t shell, a, b, total;
  };
  // INT32_MAX + 1 wraps round to INT32_MIN, and twice INT32_MIN wraps to 0, which leaves the 5.
  for (const Case& c : std::vector<Case>{{25000, 22000, 30000, 77000},
                                         {0, 0, 0, 0},
                                         {INT32_MAX, 1, 0, INT32_MIN},
                                         {-1, -1, 2, 0},
                                         {INT32_MIN, INT32_MIN, 5, 5}}) {
    EXPECT_EQ(checker::totalOfSizes(c.shell, c.a, c.b), c.total);
    RecordValues values = sampleValues();
    values.shell.size = c.shell;
    values.sysA.size = c.a;
    values.sysB.size = c.b;
    // The file name after the total pins the match to the total's own place; in the all-zero case
    // a bare ",0," would also match a size.
    EXPECT_NE(recordLine(values).line.find(
                  std::string(1, ',').append(std::to_string(c.total)).append(",IBMBIO.COM,")),
              std::string::npos);
  }
}

// The value stands first, next to last and last in its record, so it is read at the start of a
// line, between commas and before CR LF.
TEST_F(RecordFieldReader, EveryRepresentableValueReadsBackUnchangedInEachTextPosition) {
  // The last two values have exactly the longest length. The one ending in ",Z" must also be
  // quoted, so its written form is longer than the limit while the text itself is not.
  const std::vector<std::string> values = {
      "PC-DOS",
      "",
      "COMPAQ DOS, OEM release",
      ",",
      " leading blank",
      "trailing blank ",
      "   ",
      "inner \" quote",
      "ends in a quote\"",
      " \"blank then quoted\"",
      "\x8E\x99\xE1 code page 437",
      "tab\there",
      std::string(runtime::kTextMaxLength, 'X'),
      std::string(runtime::kTextMaxLength - 2, 'Y') + ",Z",
  };
  std::string bytes;
  for (const std::string& value : values) {
    ASSERT_EQ(textFieldProblem(value), FieldProblem::None) << value;
    RecordValues record = sampleValues();
    record.osName = value;
    record.sysAName = value;
    record.sysBName = value;
    const RecordLine line = recordLine(record);
    ASSERT_EQ(line.error, "");
    bytes += line.line;
  }
  // All records lie in one file and are read in sequence, so a record that took one field too many
  // or too few would also spoil those after it.
  open(bytes);
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 40));
    ReferenceRecord r;
    readRecord(r);
    EXPECT_EQ(r.osName.view(), value);
    // Compared exactly: the field 3.30 has to read as the same double as the literal 3.3.
    EXPECT_EQ(r.version, 3.3);
    EXPECT_EQ(r.shellSize, 25307);
    EXPECT_EQ(r.shellDate.view(), "03/17/87");
    EXPECT_EQ(r.shellTime.view(), "12:00:00");
    EXPECT_EQ(r.sysASize, 22100);
    EXPECT_EQ(r.sysADate.view(), "03/18/87");
    EXPECT_EQ(r.sysATime.view(), "12:00:02");
    EXPECT_EQ(r.sysBSize, 30159);
    EXPECT_EQ(r.sysBDate.view(), "12/31/99");
    EXPECT_EQ(r.sysBTime.view(), "23:59:58");
    EXPECT_EQ(r.totalSize, 77566);
    EXPECT_EQ(r.sysAName.view(), value);
    EXPECT_EQ(r.sysBName.view(), value);
  }
}

// Sizes are signed 32-bit values in the record, so the extremes must survive being written and
// read. Their total wraps: -1 + INT32_MIN + INT32_MAX gives -2.
TEST_F(RecordFieldReader, SizesAndTotalReadBackAsTheSameSignedValues) {
  RecordValues record = sampleValues();
  record.shell.size = -1;  // a FAT32 size of 4 GiB less one, as foundSize gives it
  record.sysA.size = INT32_MIN;
  record.sysB.size = INT32_MAX;
  open(recordLine(record).line);
  ReferenceRecord r;
  readRecord(r);
  EXPECT_EQ(r.shellSize, -1);
  EXPECT_EQ(r.sysASize, INT32_MIN);
  EXPECT_EQ(r.sysBSize, INT32_MAX);
  EXPECT_EQ(r.totalSize, checker::totalOfSizes(-1, INT32_MIN, INT32_MAX));
}

// Writes all 256 minors for each major as one long line of version fields, then reads them back in
// the same order.
TEST_F(RecordFieldReader, VersionFieldReadsBackAsTheCheckersVersionForEveryMinor) {
  const std::vector<std::uint8_t> majors = {0, 2, 3, 4, 6, 10, 255};
  std::string bytes;
  for (const std::uint8_t major : majors) {
    for (int minor = 0; minor < 256; ++minor) {
      bytes += versionField(major, static_cast<std::uint8_t>(minor)) + ",";
    }
  }
  // The last version already has its comma, so an empty field remains before the line end; the
  // loop below never reads it.
  bytes += "\r\n";
  open(bytes);
  for (const std::uint8_t major : majors) {
    for (int minor = 0; minor < 256; ++minor) {
      double version = 0;
      runtime::fileInputList<"r">(kFile, version);
      // The argument has the layout of function 30h's AX, major in the low byte and minor in the
      // high: 3.30 is 1E03h.
      EXPECT_EQ(version, checker::versionOfAnswer(static_cast<std::uint16_t>(major | minor << 8)))
          << int{major} << "." << minor;
    }
  }
}

// Only minor 0 is refused. Version 99 with minor 1 is written as 99.10 and stays an ordinary
// record.
TEST(RecordLine, VersionNinetyNineIsRefusedAsItReadsAsTheEndMarker) {
  RecordValues values = sampleValues();
  values.majorVersion = 99;
  values.minorVersion = 0;
  EXPECT_EQ(recordLine(values).line, "");
  EXPECT_EQ(recordLine(values).error,
            "version 99 marks the end of the table; a record for it would end the table there");
  values.minorVersion = 1;
  EXPECT_EQ(recordLine(values).error, "");
  EXPECT_EQ(recordLine(values).line.substr(0, 13), "PC-DOS,99.10,");
}

// A minor below 10 gets its zero after the digit, so 3 and 5 give 3.50, not 3.05; a minor of 100
// keeps all three digits.
TEST(RecordLine, VersionFieldGivesTheMinorTwoDigitsAtLeast) {
  struct Case {
    std::uint8_t major, minor;
    const char* field;
  };
  for (const Case& c : std::vector<Case>{
           {3, 30, "3.30"}, {6, 22, "6.22"}, {4, 0, "4.00"}, {3, 5, "3.50"}, {10, 100, "10.100"}}) {
    EXPECT_EQ(versionField(c.major, c.minor), c.field);
  }
}

// One value that must be refused, with the reason expected. Both tests below share these cases.
struct Refusal {
  const char* name;
  std::string value;
  FieldProblem problem;
  // The reader itself keeps an LF that is not a field's first character, but
  // the record would no longer be one line, and line-end conversion turns it
  // into CR LF.
  bool readerKeepsIt = false;
};

const std::vector<Refusal>& refusals() {
  // The 1Ah literal is split in two because a hex escape takes every hex digit that follows, and
  // the D of DOS is one.
  static const std::vector<Refusal> cases = {
      {"CR inside", "PC\rDOS", FieldProblem::LineEnd},
      {"CR at the end", "PC-DOS\r", FieldProblem::LineEnd},
      {"LF first", "\nPC-DOS", FieldProblem::LineEnd, true},
      {"LF inside", "PC\nDOS", FieldProblem::LineEnd, true},
      {"CR LF with a comma", "a,\r\nb", FieldProblem::LineEnd},
      {"1Ah inside",
       "PC\x1A"
       "DOS",
       FieldProblem::EndOfFileMark},
      {"1Ah alone", "\x1A", FieldProblem::EndOfFileMark},
      {"leading quote", "\"PC-DOS\"", FieldProblem::LeadingQuote},
      {"a lone quote", "\"", FieldProblem::LeadingQuote},
      {"leading quote with a comma", "\"a,b\"", FieldProblem::LeadingQuote},
      {"quote and comma", "PC \"DOS\", OEM", FieldProblem::QuoteAndComma},
      {"comma then quote", ",\"", FieldProblem::QuoteAndComma},
      {"too long", std::string(runtime::kTextMaxLength + 1, 'X'), FieldProblem::TooLong},
  };
  return cases;
}

// Several values break more than one rule, so this also fixes the order of the tests: a comma with
// CR LF is a LineEnd, and a quoted "a,b" is a LeadingQuote.
TEST(RecordLine, RefusesEveryValueNoFieldFormCanCarry) {
  for (const Refusal& c : refusals()) {
    EXPECT_EQ(textFieldProblem(c.value), c.problem) << c.name;
  }
}

TEST_F(RecordFieldReader, RefusedValuesComeBackChangedInBothForms) {
  // The refusals are needed: neither the bare nor the quoted form survives.
  for (const Refusal& c : refusals()) {
    // For an LF the refusal rests on the record staying one line, not on the reader, so there is
    // no changed value to expect.
    if (c.readerKeepsIt) continue;
    // Tries the value bare and then wrapped in quotes, the two forms a text field can take.
    for (const std::string& form : {c.value, "\"" + c.value + "\""}) {
      // firstTextField opens file number 1 each time, so every form gets a fresh runtime.
      runtime::initRuntime(0);
      const std::optional<std::string> read = firstTextField(form + ",next\r\n");
      // An empty optional, from a read that raised, also differs from the value and so passes.
      EXPECT_NE(read, std::optional<std::string>(c.value))
          << c.name << " as " << form.substr(0, 20);
    }
  }
}

// The cases cover each reason for refusal once, in different fields, and compare the whole
// message.
TEST(RecordLine, RefusalNamesTheFieldAndShowsTheValueSafely) {
  struct Case {
    const char* field;
    // Puts one bad value into an otherwise good record; a lambda without captures converts to this
    // pointer.
    void (*spoil)(RecordValues&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"osName", [](RecordValues& v) { v.osName = "PC \"DOS\", OEM"; },
       "osName \"PC \"DOS\", OEM\" holds a comma, which needs a quoted field, and a double quote, "
       "which a quoted field cannot hold; no field form can carry it"},
      {"sysAName", [](RecordValues& v) { v.sysAName = "IO\r\n.SYS"; },
       "sysAName \"IO??.SYS\" holds a line end (CR or LF), which would end the field or break the "
       "record line; no field form can carry it"},
      {"sysBName", [](RecordValues& v) { v.sysBName = "\"MSDOS.SYS"; },
       "sysBName \"\"MSDOS.SYS\" begins with a double quote, which the checker would take as the "
       "start of a quoted field; no field form can carry it"},
      {"shellTime", [](RecordValues& v) { v.shell.time = "12:00\x1A"; },
       "shellTime \"12:00?\" holds the character 1Ah, which ends the file for the checker; no "
       "field form can carry it"},
      {"sysBDate", [](RecordValues& v) { v.sysB.date = std::string(20000, 'D'); },
       "sysBDate \"" + std::string(60, 'D') +
           "...\" is longer than 16380 characters, the longest text the checker holds; no field "
           "form can carry it"},
  };
  for (const Case& c : cases) {
    // Starts again from good values each time, so the field just spoiled is the only one that can
    // be reported.
    RecordValues values = sampleValues();
    c.spoil(values);
    const RecordLine line = recordLine(values);
    EXPECT_EQ(line.line, "") << c.field;
    EXPECT_EQ(line.error, c.error) << c.field;
  }
}

}  // namespace
}  // namespace kelmora::recorder
