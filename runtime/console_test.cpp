// SPDX-License-Identifier: GPL-3.0-or-later
// Console output over the fake platform: the print list layouts, the output
// entry's counts, and the cells and cursor each screen operation leaves.
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "runtime/display_driver.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

using platform::CursorPosition;

using kelmora::testing::temporary;

// Runs the console calls against the fake platform and then reads cells, attributes and the cursor
// back from its grid, so a test sees what reached the screen. Printed bytes pass through
// writeChars and the display driver, while clearing, cursor moves and highlighted prints go
// straight to the console services. Both paths use the page and attribute kept in the driver's
// file-wide state, which is why the mode is set before each test: that discards what an earlier
// test left and reads the cursor afresh.
class ConsoleTest : public kelmora::testing::RuntimeTest {
 protected:
  void SetUp() override { setDisplayMode(1); }
  std::string row(int r) const { return fake.shownRow(r); }
  std::string fullRow(int r) const { return fake.rowText(r); }
  // Writes to the grid directly, bypassing the code under test, and leaves the cursor at row 24,
  // column 0; a test places its own cursor afterwards.
  void fillScreen(char character, std::uint8_t attr) {
    for (std::uint8_t r = 0; r < 25; ++r) {
      fake.grid().setCursor({r, 0});
      fake.grid().writeCharAttr(static_cast<std::uint8_t>(character), attr, 80);
    }
  }
  void expectCursor(int r, int column) {
    EXPECT_EQ(fake.grid().cursor().row, r);
    EXPECT_EQ(fake.grid().cursor().column, column);
  }
};

// A number brings its own blanks: a sign position before it and one blank after, unless "."
// follows. In the first case 512 gives " 512" and a blank, and the next text starts with a blank
// of its own, hence two blanks there but one after 500.
TEST_F(ConsoleTest, PrintListLayouts) {
  constexpr TextConstant kName("IBMDOS.COM");
  struct Case {
    const char* name;
    std::function<void()> print;
    std::string row0;  // trailing blanks kept up to the cursor
    CursorPosition end;
  };
  const Case cases[] = {
      {"two blanks before the second text",
       [] {
         printList<"clclc.">("COMMAND.COM is", std::int32_t{512}, " bytes long, it should be",
                             std::int32_t{500}, "bytes.");
       },
       "COMMAND.COM is 512  bytes long, it should be 500 bytes.",
       {1, 0}},
      {"one blank before a real, none after",
       [] { printList<"cr.">("The op system reports you have DOS version", 3.3); },
       "The op system reports you have DOS version 3.3",
       {1, 0}},
      {"a real keeps its trailing blank before text",
       [] { printList<"rc">(-2.5, "x"); },
       "-2.5 x",
       {0, 6}},
      {"i zero", [] { printList<"i">(std::int16_t{0}); }, " 0 ", {0, 3}},
      {"i minus one has no blank before it",
       [] { printList<"i">(std::int16_t{-1}); },
       "-1 ",
       {0, 3}},
      {"i extremes",
       [] { printList<"ii">(std::int16_t{-32768}, std::int16_t{32767}); },
       "-32768  32767 ",
       {0, 14}},
      {"l extremes",
       [] { printList<"ll">(std::int32_t{-2147483647 - 1}, std::int32_t{2147483647}); },
       "-2147483648  2147483647 ",
       {0, 24}},
      {"number then line end drops the blank",
       [] { printList<"ci.">("Line number =", std::int16_t{40}); },
       "Line number = 40",
       {1, 0}},
      {"error report", [] { printList<"cc.">("Error ", "OE"); }, "Error OE", {1, 0}},
      {"texts get no blanks around them",
       [kName] { printList<"csc">("[", kName, "]"); },
       "[IBMDOS.COM]",
       {0, 12}},
      {"null and empty plain texts print nothing",
       [] { printList<"ccc">(nullptr, "", "z"); },
       "z",
       {0, 1}},
      {"empty code string", [] { printList<"">(); }, "", {0, 0}},
      {"open line continues", [] { printList<"lc">(std::int32_t{7}, "a"); }, " 7 a", {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each needs an empty screen; the driver must then be set
    // again, as its state lives outside the fake.
    fake = kelmora::testing::FakePlatform();
    setDisplayMode(1);
    c.print();
    EXPECT_EQ(fullRow(0).substr(0, c.row0.size()), c.row0);
    // For an empty row0 the search gives npos, and adding 1 wraps to 0, so the expected row is
    // empty too.
    EXPECT_EQ(row(0), c.row0.substr(0, c.row0.find_last_not_of(' ') + 1));
    expectCursor(c.end.row, c.end.column);
  }
}

TEST_F(ConsoleTest, PrintingTakesNothingFromTheHeap) {
  constexpr TextConstant kText("constant");
  TextVar variable;
  textAssign(variable, kText);
  // Counted after the assignment, so whatever the variable itself holds is in both counts.
  const std::size_t before = heap.heap().blocksInUse();
  printList<"sclirs.">(variable, "c", std::int32_t{-5}, std::int16_t{9}, 1.5, kText);
  printLine("line");
  printText(variable);
  EXPECT_EQ(heap.heap().blocksInUse(), before);
  EXPECT_EQ(row(0), "constantc-5  9  1.5 constant");
}

// The print calls release the value they are given, also when it is empty and no character is
// written.
TEST_F(ConsoleTest, TemporariesAreReleasedAfterPrinting) {
  printText(temporary("one"));
  printList<"s.">(temporary("two"));
  printReverse(temporary("three"));
  printBlinking(temporary(""));
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
  EXPECT_EQ(row(0), "onetwo");
  EXPECT_EQ(row(1), "three");
}

TEST_F(ConsoleTest, WriteCharsCounts) {
  writeChars(nullptr, 5);
  writeChars(nullptr, -1);
  writeChars("ignored", 0);
  writeChars("", -1);
  expectCursor(0, 0);
  writeChars("abc\0def", 7);  // an explicit count passes a NUL on as a glyph
  writeChars("gh\0ij", -1);
  // The length 9 is spelled out because the literal holds a NUL: seven bytes from the explicit
  // count, then "gh", where -1 stops at the next NUL.
  EXPECT_EQ(fullRow(0).substr(0, 9), std::string("abc\0defgh", 9));
  expectCursor(0, 9);
  newLine();
  printLine("next");
  printLine(nullptr);
  EXPECT_EQ(row(1), "next");
  // "next" ends on row 1, and the null line prints no text but still its line end, which moves the
  // cursor from row 2 to row 3.
  expectCursor(3, 0);
}

TEST_F(ConsoleTest, CursorReadAndSet) {
  setCursor(12, 34);
  expectCursor(12, 34);
  EXPECT_EQ(getCursor(), 12 * 256 + 34);
  setCursor(3, 87);  // kept as given
  EXPECT_EQ(getCursor(), 3 * 256 + 87);
}

TEST_F(ConsoleTest, ClearScreenBlanksEveryCellAndHomesTheCursor) {
  std::string normalRow;
  // Two hex digits per cell, so a full row of attributes is 160 characters.
  for (int i = 0; i < 80; ++i) normalRow += "07";
  fillScreen('#', 0x1F);
  setCursor(20, 40);
  clearScreen();
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(fullRow(r), std::string(80, ' ')) << r;
    EXPECT_EQ(fake.rowAttributes(r), normalRow) << r;
  }
  expectCursor(0, 0);
}

TEST_F(ConsoleTest, CursorUpStopsAtRowZero) {
  // The last case starts past column 79 to show that the column is carried over unclamped.
  const struct {
    std::uint8_t row, column;
    int endRow;
  } cases[] = {{0, 5, 0}, {1, 5, 0}, {24, 79, 23}, {10, 87, 9}};
  for (const auto& c : cases) {
    setCursor(c.row, c.column);
    cursorUp();
    expectCursor(c.endRow, c.column);
  }
}

TEST_F(ConsoleTest, ClearToLineEndBlanksFromTheCursorWithoutMovingIt) {
  const struct {
    std::uint8_t column;
    // The count is 80 minus the column: 10 cells from column 70, a single one from column 79. Row
    // 7 staying filled shows that the run does not spill over.
    std::string expected;
  } cases[] = {{0, ""}, {70, std::string(70, '#')}, {79, std::string(79, '#')}};
  for (const auto& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column));
    fillScreen('#', 0x1F);
    setCursor(6, c.column);
    clearToLineEnd();
    EXPECT_EQ(row(6), c.expected);
    EXPECT_EQ(fake.grid().at(6, 79).attribute, 0x07);
    EXPECT_EQ(row(7), std::string(80, '#'));
    expectCursor(6, c.column);
  }
}

TEST_F(ConsoleTest, ClearBelowCursorBlanksTheRowsBelowOnly) {
  fillScreen('#', 0x1F);
  setCursor(10, 30);
  clearBelowCursor();
  // The cursor's own row stays whole, even right of column 30, since clearing starts at column 0
  // of row 11.
  EXPECT_EQ(row(10), std::string(80, '#'));
  for (int r = 11; r < 25; ++r) EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(fake.grid().at(11, 0).attribute, 0x07);
  expectCursor(10, 30);

  fillScreen('#', 0x1F);
  setCursor(24, 0);
  clearBelowCursor();  // on the bottom row nothing happens
  for (int r = 0; r < 25; ++r) EXPECT_EQ(row(r), std::string(80, '#')) << r;
  expectCursor(24, 0);
}

TEST_F(ConsoleTest, HighlightedPrintsWriteCellByCellWithoutWrapOrControls) {
  setCursor(3, 2);
  printReverse(temporary("a\n\b\a"));
  EXPECT_EQ(fullRow(3).substr(0, 6), "  a\n\b\a");
  // Two untouched cells at 07, then four at 70: the newline, backspace and bell bytes each took a
  // cell as glyphs, because this path skips the driver's control handling.
  EXPECT_EQ(fake.rowAttributes(3).substr(0, 12), "070770707070");
  EXPECT_TRUE(fake.grid().bells().empty());
  expectCursor(3, 6);
  printBlinking(temporary("B"));
  EXPECT_EQ(fake.grid().at(3, 6).attribute, 0x87);
  // The highlight is passed with each cell and never stored, so later prints stay normal.
  EXPECT_EQ(textAttribute(), 0x07);
  expectCursor(3, 7);
}

// The column runs on in the same row, as 79 plus 8 characters gives 87. The new line then rereads
// that cursor and goes down one row, or on row 24 scrolls and stays there.
TEST_F(ConsoleTest, HighlightedPrintRunsPastColumn79AndNewLineStillGoesDown) {
  const struct {
    std::uint8_t startRow, startColumn;
    const char* text;
    int endColumn;
    int rowAfterNewLine;
  } cases[] = {{5, 75, "12345", 80, 6},
               {5, 80, "x", 81, 6},
               {5, 79, "12345678", 87, 6},
               {24, 79, "12345678", 87, 24}};
  for (const auto& c : cases) {
    fake = kelmora::testing::FakePlatform();
    setDisplayMode(1);
    setCursor(c.startRow, c.startColumn);
    printBlinking(temporary(c.text));
    expectCursor(c.startRow, c.endColumn);
    newLine();
    expectCursor(c.rowAfterNewLine, 0);
  }
}

TEST_F(ConsoleTest, HighlightedPrintOfAnEmptyTextChangesNothing) {
  setCursor(4, 4);
  printReverse(TextValue());
  printReverse(temporary(""));
  EXPECT_EQ(row(4), "");
  // Characters 8 and 9 are the attribute of column 4, the cell under the cursor.
  EXPECT_EQ(fake.rowAttributes(4).substr(8, 2), "07");
  expectCursor(4, 4);
  EXPECT_EQ(heap.heap().blocksInUse(), 0u);
}

}  // namespace
}  // namespace kelmora::runtime
