// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's codes without the terminfo library: plain VT100 codes for
// any terminal type but dumb.
#include "platform/terminal/terminal_codes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/shared_library.h"

namespace kelmora::platform {
namespace {

// /dev/null: a descriptor that is no terminal, so the size is the one given.
class NotATerminal {
 public:
  NotATerminal() : fd_(open("/dev/null", O_WRONLY)) {}
  ~NotATerminal() { close(fd_); }
  // A copy would hold the same descriptor, and both destructors would close it.
  NotATerminal(const NotATerminal&) = delete;
  NotATerminal& operator=(const NotATerminal&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(TerminalCodesWithoutTerminfo, AnyTypeButDumbTakesVt100Codes) {
  // Must come before the codes are built: their constructor looks the library up and picks the
  // VT100 strings when it gets none.
  const ScopedLibraryMissing missing(Library::kTerminfo);
  const NotATerminal output;
  const TerminalCodes codes("xterm-256color", output.fd(), 80, 25);
  EXPECT_TRUE(codes.canPosition());
  // The flag is read only from a loaded entry, so here it keeps its initial false.
  EXPECT_FALSE(codes.lastCellScrolls());
  struct Case {
    const char* name;
    // The lambdas hold the codes by reference, which works because the codes are declared first
    // and outlive the table.
    std::function<void(std::string&)> write;
    std::string expected;
  };
  // Rows and columns count from 0 and the codes from 1, so (2, 4) gives 3;5. Each attribute starts
  // with the reset. 0x1e has background 1 and foreground 6; with no colour strings a nonzero
  // background becomes reverse, and bit 0x08 adds bold. In 0x87 the top bit is blink, not
  // background, which leaves light grey on black.
  const std::vector<Case> cases = {
      {"cursor to row 3, column 5", [&](std::string& out) { codes.moveTo(out, 2, 4); },
       "\x1b[3;5H"},
      {"cursor to the bottom-right cell", [&](std::string& out) { codes.moveTo(out, 24, 79); },
       "\x1b[25;80H"},
      {"clear", [&](std::string& out) { codes.clear(out); }, "\x1b[H\x1b[J"},
      {"normal", [&](std::string& out) { codes.normal(out); }, "\x1b[m"},
      {"light grey on black", [&](std::string& out) { codes.attribute(out, 0x07, false); },
       "\x1b[m"},
      {"reverse", [&](std::string& out) { codes.attribute(out, 0x70, false); }, "\x1b[m\x1b[7m"},
      {"blinking", [&](std::string& out) { codes.attribute(out, 0x87, false); }, "\x1b[m\x1b[5m"},
      {"blinking reverse", [&](std::string& out) { codes.attribute(out, 0xf0, false); },
       "\x1b[m\x1b[7m\x1b[5m"},
      {"bright", [&](std::string& out) { codes.attribute(out, 0x0f, false); }, "\x1b[m\x1b[1m"},
      {"a colour, without colours: reverse",
       [&](std::string& out) { codes.attribute(out, 0x1e, false); }, "\x1b[m\x1b[7m\x1b[1m"},
      {"monochrome underline", [&](std::string& out) { codes.attribute(out, 0x01, true); },
       "\x1b[m\x1b[4m"},
      {"the bell", [&](std::string& out) { codes.ringBell(out); }, "\a"},
      {"the cursor shown (VT100 never hides it)", [&](std::string& out) { codes.showCursor(out); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, since the methods append to what is there.
    std::string out;
    c.write(out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(TerminalCodesWithoutTerminfo, DumbTerminalIsGivenLinesOnly) {
  const ScopedLibraryMissing missing(Library::kTerminfo);
  const NotATerminal output;
  // Neither type is null, so $TERM of the environment running the test is not consulted.
  for (const char* type : {"dumb", ""}) {
    SCOPED_TRACE(type);
    const TerminalCodes codes(type, output.fd(), 80, 25);
    EXPECT_FALSE(codes.canPosition());
    std::string out;
    codes.moveTo(out, 1, 1);
    // Reverse would show up in the output; with no reset string, attribute returns before writing
    // anything.
    codes.attribute(out, 0x70, false);
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace kelmora::platform
