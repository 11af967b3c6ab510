// Loading a terminfo entry with setupterm and rendering its strings with
// tparm and tputs into an output buffer.
#include "platform/terminal/terminal_codes.h"

#include <sys/ioctl.h>
#include <unistd.h>

// term.h defines a macro for every capability name; it comes last.
#include <term.h>

namespace kelmora::platform {

namespace {

std::string* tputsTarget = nullptr;

int appendToTarget(int character) {
  tputsTarget->push_back(static_cast<char>(character));
  return character;
}

// A capability string, or empty when the entry has none.
std::string stringCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

bool flagCapability(const char* name) { return tigetflag(name) > 0; }

// Renders a string through tputs so that padding is handled as the entry says.
void render(std::string& out, const std::string& capability) {
  if (capability.empty()) return;
  tputsTarget = &out;
  tputs(capability.c_str(), 1, appendToTarget);
  tputsTarget = nullptr;
}

std::string parameterized(const std::string& capability, long first, long second = 0) {
  if (capability.empty()) return {};
  const char* result = tparm(capability.c_str(), first, second, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
  return result == nullptr ? std::string() : std::string(result);
}

// PC colour bits are blue 1, green 2, red 4; ANSI ones are red 1, green 2, blue 4.
long ansiColour(int pcColour) {
  return ((pcColour & 1) << 2) | (pcColour & 2) | ((pcColour & 4) >> 2);
}

}  // namespace

TerminalCodes::TerminalCodes(const char* type, int fd, int columnCount, int lineCount) {
  int status = 0;
  TERMINAL* previous = cur_term;
  if (setupterm(type, fd, &status) == 0) {  // curses.h names 0 OK
    known_ = true;
    terminal_ = cur_term;
    cursorAddress_ = stringCapability("cup");
    clearScreen_ = stringCapability("clear");
    exitAttributes_ = stringCapability("sgr0");
    reverse_ = stringCapability("rev");
    blink_ = stringCapability("blink");
    bold_ = stringCapability("bold");
    underline_ = stringCapability("smul");
    cursorNormal_ = stringCapability("cnorm");
    bell_ = stringCapability("bel");
    lastCellScrolls_ = flagCapability("am") && !flagCapability("xenl");
    const std::string setForeground = stringCapability("setaf");
    const std::string setBackground = stringCapability("setab");
    if (tigetnum("colors") >= 8 && !setForeground.empty() && !setBackground.empty()) {
      for (int colour = 0; colour < 8; ++colour) {
        foreground_[colour] = parameterized(setForeground, ansiColour(colour));
        background_[colour] = parameterized(setBackground, ansiColour(colour));
      }
    }
    if (tigetnum("cols") > 0) columns_ = tigetnum("cols");
    if (tigetnum("lines") > 0) lines_ = tigetnum("lines");
  } else {
    cur_term = previous;
  }
  refreshSize(fd);
  if (columnCount > 0) columns_ = columnCount;
  if (lineCount > 0) lines_ = lineCount;
  sizeGiven_ = columnCount > 0 || lineCount > 0;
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
  if (terminal_ != nullptr) del_curterm(static_cast<TERMINAL*>(terminal_));
}

void TerminalCodes::moveTo(std::string& out, int row, int column) const {
  render(out, parameterized(cursorAddress_, row, column));
}

void TerminalCodes::clear(std::string& out) const { render(out, clearScreen_); }

void TerminalCodes::normal(std::string& out) const { render(out, exitAttributes_); }

void TerminalCodes::attribute(std::string& out, std::uint8_t attribute, bool monochrome) const {
  if (exitAttributes_.empty()) return;  // a terminal without attributes
  render(out, exitAttributes_);
  const int foreground = attribute & 0x07;
  const int background = (attribute >> 4) & 0x07;
  const bool coloured = !foreground_[0].empty();
  if (foreground == 7 && background == 0) {
    // light grey on black: the terminal's normal colours
  } else if (foreground == 0 && background == 7) {
    render(out, reverse_);
  } else if (monochrome) {
    // The monochrome adapter knows only underline, normal, reverse and hidden.
    if (foreground == 1 && background == 0) render(out, underline_);
    if (background != 0) render(out, reverse_);
  } else if (coloured) {
    render(out, foreground_[foreground]);
    render(out, background_[background]);
  } else if (background != 0) {
    render(out, reverse_);
  }
  if ((attribute & 0x08) != 0) render(out, bold_);
  if ((attribute & 0x80) != 0) render(out, blink_);
}

void TerminalCodes::showCursor(std::string& out) const { render(out, cursorNormal_); }

void TerminalCodes::ringBell(std::string& out) const {
  if (bell_.empty()) {
    out += '\a';
  } else {
    render(out, bell_);
  }
}

}  // namespace kelmora::platform
