// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a terminfo entry with setupterm and rendering its strings with
// tparm and tputs into an output buffer; plain VT100 codes when the terminfo
// library is not installed.
#include "platform/terminal/terminal_codes.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/shared_library.h"

// term.h defines a macro for every capability name; it comes last.
#include <term.h>

namespace kelmora::platform {

// The functions of the terminfo library that are used, looked up when a
// terminal is first shown.
struct Terminfo {
  static constexpr Library kLibrary = Library::kTerminfo;
  KELMORA_LIBRARY_FUNCTION(setupterm);
  KELMORA_LIBRARY_FUNCTION(del_curterm);
  KELMORA_LIBRARY_FUNCTION(tigetstr);
  KELMORA_LIBRARY_FUNCTION(tigetflag);
  KELMORA_LIBRARY_FUNCTION(tigetnum);
  KELMORA_LIBRARY_FUNCTION(tparm);
  KELMORA_LIBRARY_FUNCTION(tputs);
  KELMORA_LIBRARY_FUNCTION(cur_term);  // the variable: the entry in use

  std::array<Symbol, 8> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(setupterm), KELMORA_LIBRARY_SYMBOL(del_curterm),
            KELMORA_LIBRARY_SYMBOL(tigetstr),  KELMORA_LIBRARY_SYMBOL(tigetflag),
            KELMORA_LIBRARY_SYMBOL(tigetnum),  KELMORA_LIBRARY_SYMBOL(tparm),
            KELMORA_LIBRARY_SYMBOL(tputs),     KELMORA_LIBRARY_SYMBOL(cur_term)};
  }
};

namespace {

std::string* tputsTarget = nullptr;

int appendToTarget(int character) {
  tputsTarget->push_back(static_cast<char>(character));
  return character;
}

// A capability string, or empty when the entry has none.
std::string stringCapability(const Terminfo& terminfo, const char* name) {
  const char* value = terminfo.tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

bool flagCapability(const Terminfo& terminfo, const char* name) {
  return terminfo.tigetflag(name) > 0;
}

// Renders a string through tputs so that padding is handled as the entry
// says; a VT100 code (no terminfo) as it is.
void render(const Terminfo* terminfo, std::string& out, const std::string& capability) {
  if (capability.empty()) return;
  if (terminfo == nullptr) {
    out += capability;
    return;
  }
  tputsTarget = &out;
  terminfo->tputs(capability.c_str(), 1, appendToTarget);
  tputsTarget = nullptr;
}

std::string parameterized(const Terminfo& terminfo, const std::string& capability, long first,
                          long second = 0) {
  if (capability.empty()) return {};
  const char* result =
      terminfo.tparm(capability.c_str(), first, second, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
  return result == nullptr ? std::string() : std::string(result);
}

// A terminal type that takes no control codes at all.
bool isDumb(const char* type) {
  if (type == nullptr) type = std::getenv("TERM");
  return type == nullptr || *type == '\0' || std::strcmp(type, "dumb") == 0;
}

// PC colour bits are blue 1, green 2, red 4; ANSI ones are red 1, green 2, blue 4.
long ansiColour(int pcColour) {
  return ((pcColour & 1) << 2) | (pcColour & 2) | ((pcColour & 4) >> 2);
}

}  // namespace

TerminalCodes::TerminalCodes(const char* type, int fd, int columnCount, int lineCount)
    : terminfo_(loadLibrary<Terminfo>()) {
  if (terminfo_ != nullptr) {
    loadEntry(type, fd);
  } else if (!isDumb(type)) {
    useVt100();
  }
  refreshSize(fd);
  if (columnCount > 0) columns_ = columnCount;
  if (lineCount > 0) lines_ = lineCount;
  sizeGiven_ = columnCount > 0 || lineCount > 0;
}

void TerminalCodes::loadEntry(const char* type, int fd) {
  const Terminfo& terminfo = *terminfo_;
  int status = 0;
  TERMINAL* previous = *terminfo.cur_term;
  if (terminfo.setupterm(type, fd, &status) != 0) {  // curses.h names 0 OK
    *terminfo.cur_term = previous;
    return;
  }
  known_ = true;
  terminal_ = *terminfo.cur_term;
  cursorAddress_ = stringCapability(terminfo, "cup");
  clearScreen_ = stringCapability(terminfo, "clear");
  exitAttributes_ = stringCapability(terminfo, "sgr0");
  reverse_ = stringCapability(terminfo, "rev");
  blink_ = stringCapability(terminfo, "blink");
  bold_ = stringCapability(terminfo, "bold");
  underline_ = stringCapability(terminfo, "smul");
  cursorNormal_ = stringCapability(terminfo, "cnorm");
  bell_ = stringCapability(terminfo, "bel");
  lastCellScrolls_ = flagCapability(terminfo, "am") && !flagCapability(terminfo, "xenl");
  const std::string setForeground = stringCapability(terminfo, "setaf");
  const std::string setBackground = stringCapability(terminfo, "setab");
  if (terminfo.tigetnum("colors") >= 8 && !setForeground.empty() && !setBackground.empty()) {
    for (int colour = 0; colour < 8; ++colour) {
      foreground_[colour] = parameterized(terminfo, setForeground, ansiColour(colour));
      background_[colour] = parameterized(terminfo, setBackground, ansiColour(colour));
    }
  }
  if (terminfo.tigetnum("cols") > 0) columns_ = terminfo.tigetnum("cols");
  if (terminfo.tigetnum("lines") > 0) lines_ = terminfo.tigetnum("lines");
}

// The codes every VT100 and its successors take: cursor moves, clearing,
// normal, reverse, bold, underline and blink; no colours. It wraps at the
// last column only on the next character, so the last cell does not scroll.
void TerminalCodes::useVt100() {
  known_ = true;
  cursorAddress_ = "\x1b[%i%p1%d;%p2%dH";  // formatted by moveTo
  clearScreen_ = "\x1b[H\x1b[J";
  exitAttributes_ = "\x1b[m";
  reverse_ = "\x1b[7m";
  blink_ = "\x1b[5m";
  bold_ = "\x1b[1m";
  underline_ = "\x1b[4m";
  bell_ = "\a";
}

void TerminalCodes::refreshSize(int fd) {
  if (sizeGiven_) return;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns_ = size.ws_col;
    lines_ = size.ws_row;
  }
}

TerminalCodes::~TerminalCodes() {
  if (terminal_ != nullptr) terminfo_->del_curterm(static_cast<TERMINAL*>(terminal_));
}

void TerminalCodes::moveTo(std::string& out, int row, int column) const {
  if (terminfo_ == nullptr) {
    if (!cursorAddress_.empty()) {
      out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
    }
    return;
  }
  render(terminfo_, out, parameterized(*terminfo_, cursorAddress_, row, column));
}

void TerminalCodes::clear(std::string& out) const { render(terminfo_, out, clearScreen_); }

void TerminalCodes::normal(std::string& out) const { render(terminfo_, out, exitAttributes_); }

void TerminalCodes::attribute(std::string& out, std::uint8_t attribute, bool monochrome) const {
  if (exitAttributes_.empty()) return;  // a terminal without attributes
  render(terminfo_, out, exitAttributes_);
  const int foreground = attribute & 0x07;
  const int background = (attribute >> 4) & 0x07;
  const bool coloured = !foreground_[0].empty();
  if (foreground == 7 && background == 0) {
    // light grey on black: the terminal's normal colours
  } else if (foreground == 0 && background == 7) {
    render(terminfo_, out, reverse_);
  } else if (monochrome) {
    // The monochrome adapter knows only underline, normal, reverse and hidden.
    if (foreground == 1 && background == 0) render(terminfo_, out, underline_);
    if (background != 0) render(terminfo_, out, reverse_);
  } else if (coloured) {
    render(terminfo_, out, foreground_[foreground]);
    render(terminfo_, out, background_[background]);
  } else if (background != 0) {
    render(terminfo_, out, reverse_);
  }
  if ((attribute & 0x08) != 0) render(terminfo_, out, bold_);
  if ((attribute & 0x80) != 0) render(terminfo_, out, blink_);
}

void TerminalCodes::showCursor(std::string& out) const { render(terminfo_, out, cursorNormal_); }

void TerminalCodes::ringBell(std::string& out) const {
  if (bell_.empty()) {
    out += '\a';
  } else {
    render(terminfo_, out, bell_);
  }
}

}  // namespace kelmora::platform
