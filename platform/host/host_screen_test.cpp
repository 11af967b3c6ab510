// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux screen and keyboard with test descriptors: the cells dump format,
// the text dump, line input and its echo, terminal output through terminfo,
// and surviving a closed output.
#include "platform/host/host_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/screen/cp437.h"
#include "testing/text_helpers.h"

namespace kelmora::platform {
namespace {

// A pipe holding the whole input, its writing end closed.
int inputHolding(const std::string& text) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  // Nobody reads yet, so the whole text has to fit in the pipe's buffer or this write would block.
  // The longest input in these tests is a little over 4096 bytes, far below the usual 64 KiB.
  EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // With no writer left, a read after the last byte returns 0, which refillInput() takes as the
  // end of the input. Were this end open, a test that reads past its text would wait in poll()
  // with no end.
  close(ends[1]);
  return ends[0];
}

// Output caught in a temporary file rather than a pipe, so a test can write any amount before it
// reads. The object owns the file and closes it on destruction, so it is declared before the
// HostScreen that writes to its descriptor and outlives it.
class CapturedOutput {
 public:
  CapturedOutput() : file_(std::tmpfile()) {}
  ~CapturedOutput() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::string text() const {
    std::string all;
    char chunk[4096];
    ssize_t got = 0;
    // The offset belongs to the open file, so the writer shares it. Reading on to the end puts it
    // back behind the last byte, and a test may call text() in the middle of a run without later
    // output overwriting the earlier.
    lseek(fd(), 0, SEEK_SET);
    while ((got = read(fd(), chunk, sizeof chunk)) > 0) all.append(chunk, got);
    return all;
  }

 private:
  std::FILE* file_;
};

using kelmora::testing::splitLines;

std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are left out. A box character such as ╔ is
  // three bytes, of which just the first counts.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Puts CP437 bytes straight into cells, one byte to a cell, so 0x07 or 0x1B is drawn as a glyph
// and does not act as a control. The cursor is set for every character and ends on the last one,
// not after it; tests that care set it again. From here down the name hides the POSIX write(), so
// inputHolding, which needs the system call, has to stay above.
void write(HostScreen& screen, std::uint8_t row, std::uint8_t column, const std::string& text,
           std::uint8_t attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    screen.setCursor(0, {row, static_cast<std::uint8_t>(column + i)});
    screen.writeCharAttr(0, static_cast<std::uint8_t>(text[i]), attribute, 1);
  }
}

std::string rowText(const ScreenGrid& grid, int row) {
  std::string text;
  for (int column = 0; column < ScreenGrid::kColumns; ++column) {
    text.push_back(static_cast<char>(grid.at(row, column).character));
  }
  // On a row of spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty. The bytes stay CP437; nothing is converted to UTF-8.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The DOS 0Ah buffer: the capacity in byte 0, the count of characters in byte 1, then the
// characters and a CR that the count leaves out. line() goes by the count, so NUL bytes in the
// input survive.
struct Input {
  std::uint8_t buffer[2 + 256] = {};
  std::string line() const {
    return std::string(reinterpret_cast<const char*>(buffer + 2), buffer[1]);
  }
};

// The default capacity of 252 leaves room for 251 characters and the CR, which is exactly
// kLineLimit, so neither limit cuts in before the other.
Input readInput(HostScreen& screen, std::uint8_t capacity = 252) {
  Input input;
  input.buffer[0] = capacity;
  screen.bufferedInput(input.buffer);
  return input;
}

TEST(HostScreenCells, DumpsAtInputAndAtTheEndInTheExactFormat) {
  CapturedOutput out;
  const int in = inputHolding("typed\n");
  {
    HostScreen screen(ScreenMode::Cells, 3, HostStreams{in, out.fd()});
    write(screen, 0, 0, "\xC9\xCD\xBB \x01\x1B\x07", 0x07);
    write(screen, 1, 2, "REV", 0x70);
    write(screen, 2, 78, "ab", 0x87);
    screen.setCursor(0, {3, 4});
    // The bell is noted at the cursor, here 3 4, and waits in the grid for the next dump. The one
    // at 3 9 joins it, and the input dump below lists both in that order.
    screen.displayOutput(7);
    screen.setCursor(0, {3, 9});
    screen.displayOutput(7);
    EXPECT_EQ(readInput(screen).line(), "typed");
    screen.setCursor(0, {4, 0});
    // The input dump has already taken the first two bells, so the exit dump must list this one
    // alone.
    screen.displayOutput(7);
    screen.finish(3);
    screen.finish(3);  // once only
  }
  close(in);
  const std::vector<std::string> lines = splitLines(out.text());
  // The header, 25 rows of text, the word "attributes", 25 rows of attributes and the cursor line:
  // 53 lines, at indexes 0 to 52. Bell lines and "end" follow, so the first dump takes 53 + 2 + 1
  // = 56 lines and the second starts at index 56.
  const std::size_t dumpLength = 1 + 25 + 1 + 25 + 1;
  ASSERT_EQ(lines.size(), dumpLength + 2 + 1 + dumpLength + 1 + 1);

  const std::string blankRow(80, ' ');
  const std::string normalAttributes = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "07";
    return s;
  }();
  EXPECT_EQ(lines[0], "screen input");
  EXPECT_EQ(lines[1], "╔═╗ ☺←•" + std::string(73, ' '));
  EXPECT_EQ(lines[2], "  REV" + std::string(75, ' '));
  EXPECT_EQ(lines[3], std::string(78, ' ') + "ab");
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(codePoints(lines[1 + row]), 80u) << row;
    if (row >= 3) {
      EXPECT_EQ(lines[1 + row], blankRow) << row;
    }
  }
  EXPECT_EQ(lines[26], "attributes");
  EXPECT_EQ(lines[27], normalAttributes);
  // Two hex digits a cell: two normal cells, then REV in columns 2 to 4, make ten digits, and the
  // normal row goes on from digit 10.
  EXPECT_EQ(lines[28], "0707707070" + normalAttributes.substr(10));
  EXPECT_EQ(lines[29], normalAttributes.substr(4) + "8787");
  for (int row = 3; row < 25; ++row) EXPECT_EQ(lines[27 + row], normalAttributes) << row;
  EXPECT_EQ(lines[52], "cursor 3 9");
  EXPECT_EQ(lines[53], "bell 3 4");
  EXPECT_EQ(lines[54], "bell 3 9");
  EXPECT_EQ(lines[55], "end");

  const std::size_t exit = 56;
  EXPECT_EQ(lines[exit], "screen exit 3");
  // Row 3 of the second dump, one header line and three rows after its start. The echo began at
  // the cursor, column 9, so 9 blanks, 5 letters and 66 blanks fill the 80 columns.
  EXPECT_EQ(lines[exit + 4], std::string(9, ' ') + "typed" + std::string(66, ' '));
  EXPECT_EQ(lines[exit + 52], "cursor 4 0");
  EXPECT_EQ(lines[exit + 53], "bell 4 0");
  EXPECT_EQ(lines[exit + 54], "end");
}

TEST(HostScreenCells, CellsBeyondTheEdgeAndTheCursorThereAreDumpedAsTheyStand) {
  CapturedOutput out;
  {
    HostScreen screen(ScreenMode::Cells, 3, HostStreams{-1, out.fd()});
    // The grid keeps a column past 79 as given, without clamping or wrapping it. The input
    // descriptor can be -1 because no line is read.
    screen.setCursor(0, {0, 87});
    screen.writeCharAttr(0, 'x', 0x70, 1);
    screen.finish(0);
  }
  const std::vector<std::string> lines = splitLines(out.text());
  ASSERT_EQ(lines.size(), 54u);
  EXPECT_EQ(lines[1], std::string(80, ' '));
  EXPECT_EQ(lines[52], "cursor 0 87");
}

TEST(HostScreenText, FinalGridAsTrimmedLines) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> rows;
    std::string expected;
  } cases[] = {
      {"blank screen", {}, ""},
      {"rows up to the last non-blank one",
       {{0, "first   "}, {2, "\xDA\xC4\xBF third"}, {4, "  \x00"}},
       "first\n\n┌─┐ third\n"},
      {"a full row",
       {{24, std::string(80, 'z')}},
       std::string(24, '\n') + std::string(80, 'z') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOutput out;
    {
      HostScreen screen(ScreenMode::Text, 3, HostStreams{-1, out.fd()});
      for (const auto& [row, text] : c.rows) {
        // Attribute 0x70 would show trailing blanks as a lit bar on a screen, yet the text dump
        // trims them all the same: only characters count there.
        write(screen, static_cast<std::uint8_t>(row), 0, text, 0x70);
      }
      // Text mode has no place for a bell: it is taken out of the grid at once and leaves no byte
      // in the output.
      screen.displayOutput(7);
      EXPECT_EQ(out.text(), "");  // nothing while the program runs
      screen.finish(0);
    }
    EXPECT_EQ(out.text(), c.expected);
  }
}

TEST(HostScreenText, RowsThatScrollOffTheTopComeOutFirstAndBlankedRowsNever) {
  CapturedOutput out;
  const int in = inputHolding("typed\n");
  {
    HostScreen screen(ScreenMode::Text, 3, HostStreams{in, out.fd()});
    write(screen, 0, 0, "title   ", 0x70);
    write(screen, 2, 0, "second", 0x07);
    write(screen, 3, 0, "blanked", 0x07);
    screen.scrollDown(0, {3, 0}, {24, 79}, 0x07);  // a blanked window leaves nothing
    // Rows 0 and 1 leave, which gives "title" without its trailing blanks and an empty line.
    // "second" moves from row 2 to row 0.
    screen.scrollUp(2, {0, 0}, {24, 79}, 0x07);
    EXPECT_EQ(out.text(), "title\n\n");           // as they leave, not at the end
    screen.scrollUp(1, {0, 40}, {24, 79}, 0x07);  // a window off the left edge: no row leaves
    write(screen, 24, 0, "bottom", 0x07);
    screen.setCursor(0, {24, 7});
    readInput(screen);  // the echo wraps nothing, the cursor returns to column 0
    screen.setCursor(0, {24, 79});
    // The character lands in column 79 first; then the cursor would reach column 80, so the screen
    // scrolls and row 0, "second", goes out. The bottom line is now on row 23 with 23 empty rows
    // above it, hence the 23 line ends in the final text.
    screen.displayOutput('x');  // the echo past the last cell scrolls "second" off
    screen.finish(0);
  }
  close(in);
  EXPECT_EQ(out.text(), "title\n\nsecond\n" + std::string(23, '\n') + "bottom typed" +
                            std::string(67, ' ') + "x\n");
}

TEST(HostScreenKeyboard, LinesOfStandardInput) {
  const std::string long300(300, 'k');
  // The bound cases turn on which byte is looked at. An LF right after 4096 bytes still belongs to
  // that line, while another byte there, such as "p" or "s", stays unread and starts the next
  // line. A CR kept at the bound is offered to the buffer, but the 251 places are already full, so
  // it does not show in the result.
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // one bufferedInput each
  } cases[] = {
      {"Enter alone", "\n", {""}},
      {"a typed line", "typed line\n", {"typed line"}},
      {"CR LF end", "crlf\r\nnext\r\n", {"crlf", "next"}},
      {"a CR inside the line stays", "a\rb\n", {"a\rb"}},
      {"300 characters keep 251, the rest is dropped",
       long300 + "\nafter\n",
       {long300.substr(0, 251), "after"}},
      {"end of input is an empty line", "", {"", ""}},
      {"last line without its end", "partial", {"partial", ""}},
      {"a line of 4096 bytes and its end is one line",
       std::string(4096, 'm') + "\nafter\n",
       {std::string(251, 'm'), "after"}},
      {"a line without an end is entered at 4096 bytes",
       std::string(4000, 'n') + std::string(96, 'o') + "pq\n",
       {std::string(251, 'n'), "pq"}},
      {"a CR at the bound with no LF after it is kept",
       std::string(4095, 'c') + "\rs\n",
       {std::string(251, 'c'), "s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int in = inputHolding(c.input);
    CapturedOutput out;
    // One screen serves all lines of a case, since a block read for one line may already hold the
    // next.
    HostScreen screen(ScreenMode::Text, 3, HostStreams{in, out.fd()});
    for (const std::string& expected : c.lines) {
      const Input input = readInput(screen);
      EXPECT_EQ(input.line(), expected);
      EXPECT_EQ(input.buffer[2 + expected.size()], '\r');
    }
    close(in);
  }
}

// An endless input without a line end (here /dev/zero) still gives lines:
// each is taken as entered at the bound, read in blocks rather than by bytes.
TEST(HostScreenKeyboard, EndlessInputWithoutLineEndsGivesLinesAtTheBound) {
  const int in = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  // Output -1 is never written to here: 251 characters wrap over three row ends, so three lines
  // reach only row 9, nothing scrolls off, and finish() is not called.
  HostScreen screen(ScreenMode::Text, 3, HostStreams{in, -1});
  for (int line = 0; line < 3; ++line) {
    const Input input = readInput(screen);
    EXPECT_EQ(input.line(), std::string(251, '\0'));
  }
  close(in);
}

TEST(HostScreenKeyboard, CapacityBelowTheLimitKeepsFewerCharacters) {
  const int in = inputHolding("abcdefgh\nxyz\n");
  HostScreen screen(ScreenMode::Text, 3, HostStreams{in, -1});
  // Capacity 5 counts the CR, so 4 characters are kept. "efgh" is read up to the LF and dropped,
  // not left for the next call.
  EXPECT_EQ(readInput(screen, 5).line(), "abcd");
  // The call returns before it touches the input or the buffer, so the count keeps its initial 0
  // and "xyz" is still there for the next call.
  EXPECT_EQ(readInput(screen, 0).buffer[1], 0);  // no room: nothing is read
  EXPECT_EQ(readInput(screen).line(), "xyz");
  close(in);
}

TEST(HostScreenKeyboard, EchoKeepsAttributesWrapsScrollsAndReturnsToColumnZero) {
  const struct {
    const char* name;
    CursorPosition start;
    std::string typed;
    std::vector<std::pair<int, std::string>> rows;
    CursorPosition end;
  } cases[] = {
      {"short line", {2, 10}, "hello", {{2, "##########hello#####"}}, {2, 0}},
      {"251 characters wrap over four rows",
       {0, 0},
       std::string(251, 'w'),
       {{0, std::string(80, 'w')},
        {2, std::string(80, 'w')},
        {3, std::string(11, 'w') + "#########"}},
       {3, 0}},
      {"exactly to the edge moves on a row",
       {5, 75},
       "12345",
       {{5, std::string(75, '#') + "12345"}},
       {6, 0}},
      {"wrap on the bottom row scrolls",
       {24, 70},
       std::string(15, 'b'),
       {{23, std::string(70, '#') + std::string(10, 'b')}, {24, std::string(5, 'b')}},
       {24, 0}},
      {"a cursor beyond the edge starts on the next row",
       {7, 87},
       "ab",
       {{8, "ab##################"}},
       {8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int in = inputHolding(c.typed + "\n");
    HostScreen screen(ScreenMode::Text, 3, HostStreams{in, -1});
    for (std::uint8_t row = 0; row < 25; ++row) {
      screen.setCursor(0, {row, 0});
      // Filler up to where the echo starts on rows 5 and 24, and 20 cells elsewhere, so the
      // expected rows show both what was overwritten and what was left alone.
      screen.writeCharAttr(0, '#', 0x1E, row == 5 ? 75 : row == 24 ? 70 : 20);
    }
    screen.setCursor(0, c.start);
    readInput(screen);
    close(in);
    for (const auto& [row, text] : c.rows) EXPECT_EQ(rowText(screen.grid(), row), text) << row;
    // Only the "short line" case starts on row 2; its first letter replaces a filler cell of
    // attribute 0x1E.
    if (c.start.row == 2) {
      EXPECT_EQ(screen.grid().at(2, 10).attribute, 0x1E);  // the echo keeps the attribute
    }
    EXPECT_EQ(screen.grid().cursor().row, c.end.row);
    EXPECT_EQ(screen.grid().cursor().column, c.end.column);
  }
}

TEST(HostScreenCells, TheInputDumpShowsTheScreenBeforeTheLineIsRead) {
  CapturedOutput out;
  const int in = inputHolding("yes\n");
  HostScreen screen(ScreenMode::Cells, 3, HostStreams{in, out.fd()});
  write(screen, 0, 0, "Press", 0x07);
  screen.setCursor(0, {0, 6});
  readInput(screen);
  close(in);
  const std::vector<std::string> lines = splitLines(out.text());
  // finish() is not called, so there is a single dump: 53 lines and "end", with no bells.
  ASSERT_EQ(lines.size(), 54u);
  EXPECT_EQ(lines[1], "Press" + std::string(75, ' '));
  EXPECT_EQ(lines[52], "cursor 0 6");
  EXPECT_EQ(rowText(screen.grid(), 0), "Press yes");
}

TEST(HostScreenOutput, AClosedOutputNeitherCrashesNorStops) {
  for (ScreenMode mode : {ScreenMode::Cells, ScreenMode::Text, ScreenMode::Terminal}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With no reader left, writes to the other end fail with EPIPE. SIGPIPE would end the test
    // process, were it not for the constructor ignoring it. There is nothing to compare
    // afterwards: the test passes by getting through all three modes.
    close(ends[0]);
    const int in = inputHolding("\n\n");
    const int nowhere = open("/dev/null", O_WRONLY);
    {
      HostStreams streams{in, ends[1], nowhere, "xterm", 80, 25};
      HostScreen screen(mode, 3, streams);
      write(screen, 0, 0, "text", 0x70);
      readInput(screen);
      readInput(screen);
      screen.displayOutput(7);
      screen.finish(0);
    }
    close(ends[1]);
    close(in);
    close(nowhere);
  }
}

// Terminal mode, with the terminal type and size given.
std::string terminalRun(const char* type, int columns, int lines, const std::string& input,
                        std::uint8_t videoMode = 3) {
  CapturedOutput out;
  const int in = inputHolding(input);
  {
    HostScreen screen(ScreenMode::Terminal, videoMode,
                      HostStreams{in, out.fd(), -1, type, columns, lines});
    write(screen, 0, 0, "\xDA\xC4\xBF\x01", 0x07);
    write(screen, 1, 0, "rev", 0x70);
    write(screen, 1, 4, "blink", 0x87);
    screen.displayOutput(7);
    screen.setCursor(0, {2, 0});
    write(screen, 2, 0, "Prompt", 0x07);
    screen.setCursor(0, {2, 7});
    readInput(screen);
    screen.setCursor(0, {3, 0});
    write(screen, 3, 0, "done", 0x07);
    screen.finish(0);
  }
  close(in);
  return out.text();
}

bool onlyKnownControls(const std::string& text) {
  // Unsigned, or the bytes of UTF-8 characters would be negative where char is signed and count as
  // controls. A raw 0x01 from the smiley cell would fail here, so this also shows that glyph codes
  // below 0x20 are converted.
  for (unsigned char c : text) {
    const bool known = c == 0x1B || c == '\n' || c == '\r' || c == '\a' || c == 0x0E || c == 0x0F;
    if (c < 0x20 && !known) return false;
  }
  return true;
}

TEST(HostScreenTerminal, DrawsInPlaceWithTheTerminalsCodes) {
  const std::string shown = terminalRun("xterm", 80, 25, "ok\n");
  EXPECT_NE(shown.find("\x1b[H\x1b[2J"), std::string::npos);  // cleared at the start
  EXPECT_NE(shown.find("┌─┐☺"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[7mrev"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[5mblink"), std::string::npos);
  EXPECT_NE(shown.find('\a'), std::string::npos);
  // Terminal positions count from 1, so row 2, column 7 of the grid becomes 3;8.
  EXPECT_NE(shown.find("\x1b[3;8H"), std::string::npos);  // the cursor at the pause
  EXPECT_NE(shown.find("ok"), std::string::npos);
  EXPECT_NE(shown.find("done"), std::string::npos);
  EXPECT_TRUE(onlyKnownControls(shown));
  // Normal attributes, a visible cursor, and the cursor below the report.
  const std::string tail = shown.substr(shown.rfind("done") + 4);
  EXPECT_NE(tail.find("\x1b(B\x1b[m"), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos);
  // "done" is on grid row 3, which is terminal row 4, so the cursor is left at the start of row 5.
  // The sequence is six bytes long.
  EXPECT_EQ(tail.substr(tail.size() - 6), "\x1b[5;1H");
}

TEST(HostScreenTerminal, OtherAttributesComeAsCloseAsTheTerminalAllows) {
  // PC attributes and terminal codes number the colours with red and blue swapped. 0x1E has
  // background 1, blue, which is 44; foreground 6, red and green, which is 33; and the intensity
  // bit, which becomes bold.
  const struct {
    const char* type;
    std::uint8_t videoMode;
    std::uint8_t attribute;
    const char* expected;
  } cases[] = {
      {"xterm", 3, 0x1E, "\x1b[33m\x1b[44m\x1b[1m"},  // bright yellow on blue
      {"xterm", 3, 0x4F, "\x1b[37m\x1b[41m\x1b[1m"},
      {"xterm", 7, 0x01, "\x1b[4m"},         // monochrome underline
      {"vt100", 3, 0x1E, "\x1b[7m\x1b[1m"},  // no colours: reverse for a lit background
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CapturedOutput out;
    {
      HostScreen screen(ScreenMode::Terminal, c.videoMode,
                        HostStreams{-1, out.fd(), -1, c.type, 80, 25});
      write(screen, 0, 0, "X", c.attribute);
      screen.finish(0);
    }
    const std::string shown = out.text();
    const std::size_t x = shown.find('X');
    ASSERT_NE(x, std::string::npos);
    const std::string before = shown.substr(0, x);
    // Only the codes directly in front of the X are compared, since what the terminal is sent at
    // the start differs by type.
    EXPECT_EQ(before.substr(before.size() - std::string(c.expected).size()), c.expected);
  }
}

TEST(HostScreenTerminal, DumbUnknownAndSmallTerminalsGetTheScreenAsLines) {
  const struct {
    const char* type;
    int columns, lines;
    // Whether escape sequences are expected: a small xterm still gets attributes, though no
    // drawing in place. One row short of 25 is enough to make it small.
    bool attributes;
  } cases[] = {{"dumb", 80, 25, false},
               {"no-such-terminal-kelmora", 80, 25, false},
               {"xterm", 60, 20, true},
               {"xterm", 80, 24, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.columns));
    const std::string shown = terminalRun(c.type, c.columns, c.lines, "ok\n");
    EXPECT_TRUE(onlyKnownControls(shown));
    EXPECT_EQ(shown.find('\x1b') != std::string::npos, c.attributes);
    std::string plain;  // the text without its control sequences
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == '\x1b') {
        // Three forms are skipped: ESC ( and one byte, ESC [ up to a final byte from @ to ~, and
        // ESC with a single byte. For ESC [ 7 m the index ends on the m, and the loop then steps
        // past it.
        ++i;
        if (shown[i] == '(') {
          ++i;
        } else if (shown[i] == '[') {
          while (i + 1 < shown.size() && !(shown[i + 1] >= '@' && shown[i + 1] <= '~')) ++i;
          ++i;
        }
        continue;
      }
      plain += shown[i];
    }
    // The bell rings at once; the pause shows the screen up to the cursor; the
    // input was not echoed by a terminal, so a line end follows; the end shows
    // the whole final screen.
    EXPECT_EQ(plain, "\a┌─┐☺\nrev blink\nPrompt \n┌─┐☺\nrev blink\nPrompt ok\ndone\n");
  }
}

// The child waits at a pause; the parent reads its output up to the pause,
// then sends the signal and reads the rest.
TEST(HostScreenTerminal, ASignalAtThePauseRestoresTheTerminalAndEndsWith128PlusTheSignal) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    int input[2];
    int output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(input[1]);
      close(output[0]);
      HostScreen screen(ScreenMode::Terminal, 3,
                        HostStreams{input[0], output[1], -1, "xterm", 80, 25});
      write(screen, 0, 0, "shown", 0x70);
      write(screen, 1, 0, "Press", 0x07);
      screen.setCursor(0, {1, 6});
      readInput(screen);
      // Reached only if the read returns, and then status 0 fails the check below. _exit keeps the
      // child from running the rest of the test program.
      _exit(0);  // the line never comes
    }
    close(input[0]);
    // Once the parent's copy is closed, the child holds the only writing end, so the reads below
    // see the end of the output when the child exits.
    close(output[1]);
    const std::string pause = "\x1b[2;7H\x1b(B\x1b[m\x1b[?12l\x1b[?25h";
    std::string shown;
    char chunk[4096];
    ssize_t got = 0;
    // The sequence can be split between two reads, so the search runs over all the text so far.
    // Waiting for it ensures that the child has drawn its screen and reached the pause before the
    // signal goes out.
    while (shown.find(pause) == std::string::npos &&
           (got = read(output[0], chunk, sizeof chunk)) > 0) {
      shown.append(chunk, got);
    }
    kill(child, signalNumber);
    while ((got = read(output[0], chunk, sizeof chunk)) > 0) shown.append(chunk, got);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Kept open until the child is gone: closed earlier, it would end the child's input, and the
    // child could leave with 0 before the signal.
    close(input[1]);
    close(output[0]);
    // The signal must lead to an ordinary exit with a status, 130 for SIGINT for example, and not
    // to a death by signal, for which WIFEXITED is false.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
    EXPECT_NE(shown.find("\x1b[7mshown"), std::string::npos);
    // After the pause: normal attributes, a visible cursor, the row below.
    EXPECT_EQ(shown.substr(shown.find(pause) + pause.size()),
              "\x1b(B\x1b[m\x1b[?12l\x1b[?25h\x1b[3;1H");
  }
}

}  // namespace
}  // namespace kelmora::platform
