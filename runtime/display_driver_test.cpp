// SPDX-License-Identifier: GPL-3.0-or-later
// The display driver over the fake platform: set-up by video mode, control
// characters, wrap at the window's right column and scroll on the bottom row.
#include "runtime/display_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::runtime {
namespace {

using platform::CursorPosition;

// Apart from the set-up test, each test prepares the fake screen, calls setDisplayMode, sends text
// through biosOutput and then reads back the fake's grid: rows, attributes, bells and cursor. The
// video mode must be set before setDisplayMode, because the window's right column is chosen there.
// The cursor may also be moved after set-up, and output is then expected to start from the new
// place.
class DisplayDriverTest : public kelmora::testing::RuntimeTest {
 protected:
  // The length is passed along, so no terminating zero is needed; text must not be empty, as
  // biosOutput takes a count of at least 1.
  void output(const std::string& text) { biosOutput(text.data(), static_cast<int>(text.size())); }
  // The row's text with its trailing blanks dropped.
  std::string row(int r) const { return fake.shownRow(r); }
  CursorPosition cursor() { return fake.grid().cursor(); }
};

TEST_F(DisplayDriverTest, SetUpReadsModePageAndCursorAndChoosesTheWindow) {
  struct Case {
    std::uint8_t videoMode;
    std::uint8_t rightColumn;
  };
  // Of these modes only 0 and 1 give a right column of 39; the bottom row stays 24 for all of
  // them.
  const Case cases[] = {{0, 39}, {1, 39}, {2, 79}, {3, 79}, {4, 79}, {6, 79}, {7, 79}, {13, 79}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.videoMode));
    fake.setVideoMode(c.videoMode);
    // A position away from the origin tells a cursor read from the screen apart from a cache left
    // at its zero default.
    fake.grid().setCursor({5, 7});
    EXPECT_EQ(setDisplayMode(1), 1);
    EXPECT_EQ(displayMode(), 1);
    EXPECT_EQ(textAttribute(), 0x07);
    EXPECT_EQ(videoMode(), c.videoMode);
    EXPECT_EQ(activePage(), 0);
    EXPECT_EQ(driverWindow().bottomRow, 24);
    EXPECT_EQ(driverWindow().rightColumn, c.rightColumn);
    EXPECT_EQ(cursorCache().row, 5);
    EXPECT_EQ(cursorCache().column, 7);
  }
}

TEST_F(DisplayDriverTest, ControlCharactersAndWrap) {
  const std::string eighty(80, 'x');
  struct Case {
    const char* name;
    CursorPosition start;
    std::string text;
    std::string row0, row1, row2;
    CursorPosition end;
  };
  // The driver wraps as soon as the right column is written. After 79 characters the cursor is at
  // {0, 79}, and the line feed takes it to {1, 0}. After 80 it is already at {1, 0}, so the same
  // line feed goes on to {2, 0} and row 1 stays empty.
  const Case cases[] = {
      {"carriage return ignored", {0, 0}, "AB\rC", "ABC", "", "", {0, 3}},
      {"lone carriage return", {0, 4}, "\r", "", "", "", {0, 4}},
      {"CR LF is one new line", {0, 0}, "AB\r\nC", "AB", "C", "", {1, 1}},
      {"line feed from mid row", {0, 0}, "AB\n\nC", "AB", "", "C", {2, 1}},
      {"backspace moves back, never erases", {0, 0}, "AB\b", "AB", "", "", {0, 1}},
      {"backspace then overwrite", {0, 0}, "AB\bC", "AC", "", "", {0, 2}},
      {"backspace at column 0", {1, 0}, "\bX", "", "X", "", {1, 1}},
      {"tab and controls as glyphs", {0, 0}, "\t\x01\x1b\x0c", "\t\x01\x1b\x0c", "", "", {0, 4}},
      {"79 characters and a line feed",
       {0, 0},
       eighty.substr(1) + "\n",
       eighty.substr(1),
       "",
       "",
       {1, 0}},
      {"80 characters and a line feed leave an empty row",
       {0, 0},
       eighty + "\n",
       eighty,
       "",
       "",
       {2, 0}},
      {"81 characters wrap", {0, 0}, eighty + "y", eighty, "y", "", {1, 1}},
      {"right column moves on at once", {0, 79}, "z", std::string(79, ' ') + "z", "", "", {1, 0}},
      {"line feed beyond column 79", {0, 87}, "\nA", "", "A", "", {1, 1}},
      {"character beyond column 79 starts a new line", {0, 87}, "AB", "", "B", "", {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake removes the cells and cursor of the case before. The start position is set
    // ahead of setDisplayMode, which reads it.
    fake = kelmora::testing::FakePlatform();
    fake.grid().setCursor(c.start);
    setDisplayMode(1);
    output(c.text);
    EXPECT_EQ(row(0), c.row0);
    EXPECT_EQ(row(1), c.row1);
    EXPECT_EQ(row(2), c.row2);
    EXPECT_EQ(cursor().row, c.end.row);
    EXPECT_EQ(cursor().column, c.end.column);
  }
}

TEST_F(DisplayDriverTest, EveryCellTakesTheTextAttribute) {
  fake.grid().writeCharAttr(' ', 0x1E, 80);  // a cell painted before
  setDisplayMode(1);
  output("Q");
  EXPECT_EQ(fake.grid().at(0, 0).character, 'Q');
  EXPECT_EQ(fake.grid().at(0, 0).attribute, 0x07);
  // The neighbouring cell keeps its 1Eh, so output recolours only the cells it writes.
  EXPECT_EQ(fake.grid().at(0, 1).attribute, 0x1E);
}

TEST_F(DisplayDriverTest, BellSoundsWithoutMovingTheCursorOrChangingCells) {
  setDisplayMode(1);
  output("A\aB\a");
  EXPECT_EQ(row(0), "AB");
  // An assertion that stops the test, since the indexing below needs two entries. Each bell
  // records the column it sounded at: 1 after A, 2 after B.
  ASSERT_EQ(fake.grid().bells().size(), 2u);
  EXPECT_EQ(fake.grid().bells()[0].column, 1);
  EXPECT_EQ(fake.grid().bells()[1].column, 2);
  EXPECT_EQ(cursor().column, 2);
}

TEST_F(DisplayDriverTest, LineFeedOnTheBottomRowScrollsTheWindowUp) {
  setDisplayMode(1);
  output("top");
  // Moves the screen's cursor without telling the driver; X must land here and not at {0, 3},
  // where "top" ended.
  fake.grid().setCursor({24, 0});
  output("X\nY");
  EXPECT_EQ(row(0), "");  // "top" scrolled away
  EXPECT_EQ(row(23), "X");
  EXPECT_EQ(row(24), "Y");
  EXPECT_EQ(fake.grid().at(24, 5).attribute, 0x07);
  EXPECT_EQ(cursor().row, 24);
  EXPECT_EQ(cursor().column, 1);
}

TEST_F(DisplayDriverTest, WrapOnTheBottomRowScrolls) {
  setDisplayMode(1);
  fake.grid().setCursor({24, 0});
  // The 80th w fills column 79 and scrolls at once, so the full row is at 23 before v is written
  // at {24, 0}.
  output(std::string(80, 'w') + "v");
  EXPECT_EQ(row(23), std::string(80, 'w'));
  EXPECT_EQ(row(24), "v");
  EXPECT_EQ(cursor().row, 24);
  EXPECT_EQ(cursor().column, 1);
}

TEST_F(DisplayDriverTest, FortyColumnModesWrapAfterFortyAndScrollOnlyTheWindow) {
  fake.setVideoMode(1);
  fake.grid().setCursor({24, 50});
  fake.grid().writeCharAttr('R', 0x07, 1);  // right of the window: scrolling leaves it
  fake.grid().setCursor({0, 0});
  setDisplayMode(1);
  output(std::string(41, 'n'));
  EXPECT_EQ(row(0), std::string(40, 'n'));
  EXPECT_EQ(row(1), "n");
  EXPECT_EQ(cursor().row, 1);
  EXPECT_EQ(cursor().column, 1);
  // Column 39 is the window's last, so the single e triggers a scroll: it moves up to row 23
  // behind 39 blanks, while the R at column 50 stays on row 24.
  fake.grid().setCursor({24, 39});
  output("e");
  EXPECT_EQ(row(23), std::string(39, ' ') + "e");
  EXPECT_EQ(row(24), std::string(50, ' ') + "R");
  EXPECT_EQ(cursor().row, 24);
  EXPECT_EQ(cursor().column, 0);
}

}  // namespace
}  // namespace kelmora::runtime
