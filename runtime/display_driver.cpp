// SPDX-License-Identifier: GPL-3.0-or-later
// The display driver: BIOS output of character runs with carriage return,
// line feed, backspace and bell handling, wrap at the window's right column and
// scroll on its bottom row.
#include "runtime/display_driver.h"

#include "runtime/runtime_platform.h"

namespace kelmora::runtime {

namespace {

struct DriverState {
  std::int16_t displayMode = 0;
  std::uint8_t textAttribute = kAttributeNormal;
  std::uint8_t videoMode = 3;
  std::uint8_t activePage = 0;
  DriverWindow window{};
  // Wider than the BIOS's byte so that a column past 255 cannot wrap back
  // onto the screen before the new line that follows it.
  int row = 0;
  int column = 0;
};

DriverState state;

platform::CursorPosition biosPosition(int row, int column) {
  return {static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)};
}

void setBiosCursor() {
  boundConsole().setCursor(state.activePage, biosPosition(state.row, state.column));
}

void newLine() {
  if (state.row == state.window.bottomRow) {
    boundConsole().scrollUp(1, {0, 0}, {state.window.bottomRow, state.window.rightColumn},
                            state.textAttribute);
  } else {
    ++state.row;
  }
  state.column = 0;
  setBiosCursor();
}

void outputCharacter(std::uint8_t character) {
  switch (character) {
    case '\r':
      return;
    case '\n':
      newLine();
      return;
    case '\b':
      if (state.column > 0) {
        --state.column;
        setBiosCursor();
      }
      return;
    case 7:
      boundConsole().displayOutput(7);
      return;
    default:
      boundConsole().writeCharAttr(state.activePage, character, state.textAttribute, 1);
      if (++state.column > state.window.rightColumn) {
        newLine();
      } else {
        setBiosCursor();
      }
  }
}

void readCursorCache() {
  const platform::CursorPosition at = boundConsole().readCursor(state.activePage);
  state.row = at.row;
  state.column = at.column;
}

}  // namespace

std::int16_t setDisplayMode(std::int16_t mode) {
  state = DriverState{};
  state.displayMode = mode;
  state.textAttribute = kAttributeNormal;
  const platform::VideoModeInfo video = boundConsole().readVideoMode();
  state.videoMode = video.mode;
  state.activePage = video.page;
  state.window = DriverWindow{24, static_cast<std::uint8_t>(video.mode <= 1 ? 39 : 79)};
  readCursorCache();
  return state.displayMode;
}

void biosOutput(const char* text, int count) {
  readCursorCache();
  for (int i = 0; i < count; ++i) outputCharacter(static_cast<std::uint8_t>(text[i]));
}

std::int16_t displayMode() { return state.displayMode; }
std::uint8_t textAttribute() { return state.textAttribute; }
std::uint8_t videoMode() { return state.videoMode; }
std::uint8_t activePage() { return state.activePage; }
DriverWindow driverWindow() { return state.window; }
DriverCursor cursorCache() {
  return {static_cast<std::uint8_t>(state.row), static_cast<std::uint8_t>(state.column)};
}

}  // namespace kelmora::runtime
