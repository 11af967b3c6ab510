// The emulated screen and keyboard on Linux.
#include "platform/host_screen.h"

namespace kelmora::platform {

HostScreen::HostScreen(ScreenMode mode, std::uint8_t videoMode) : mode_(mode), videoMode_(videoMode) {}
HostScreen::~HostScreen() = default;

VideoModeInfo HostScreen::readVideoMode() {
  VideoModeInfo info;
  info.mode = videoMode_;
  // Modes 0 and 1 are the 40-column text modes; the default mode 3 gives 80. The page keeps its
  // default of 0.
  info.columns = (videoMode_ <= 1) ? 40 : 80;
  return info;
}
// The grid holds the one cursor, which setCursor moves and this reads back.
CursorPosition HostScreen::readCursor() { return grid_.cursor(); }
void HostScreen::setCursor(CursorPosition at) { grid_.setCursor(at); }
void HostScreen::writeCharAttr(std::uint8_t character, std::uint8_t attr, std::uint16_t count) {
  grid_.writeCharAttr(character, attr, count);
}
void HostScreen::scrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                          std::uint8_t fill) {
  grid_.scrollUp(lines, upperLeft, lowerRight, fill);
}
void HostScreen::scrollDown(std::uint8_t lines, CursorPosition upperLeft,
                            CursorPosition lowerRight, std::uint8_t fill) {
  grid_.scrollDown(lines, upperLeft, lowerRight, fill);
}
void HostScreen::displayOutput(std::uint8_t character) {
  // Only BEL, code 7, acts on the grid; other characters change nothing.
  if (character == 7) grid_.ringBell();
}
// Answers at once with an empty line: a count of 0, then the CR. The capacity in buffer[0] is not
// read, so the buffer needs at least three bytes.
void HostScreen::bufferedInput(std::uint8_t* buffer) {
  buffer[1] = 0;
  buffer[2] = '\r';
}
void HostScreen::finish(int) {}

}  // namespace kelmora::platform
