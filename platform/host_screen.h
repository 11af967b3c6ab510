// The emulated screen and keyboard on Linux: the cell grid, shown on the
// terminal live, or dumped as text or cells when the program ends.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/screen_grid.h"
#include "platform/settings.h"

namespace kelmora::platform {

class HostScreen {
 public:
  HostScreen(ScreenMode mode, std::uint8_t videoMode);
  ~HostScreen();
  HostScreen(const HostScreen&) = delete;
  HostScreen& operator=(const HostScreen&) = delete;

  VideoModeInfo readVideoMode();
  CursorPosition readCursor();
  void setCursor(CursorPosition at);
  void writeCharAttr(std::uint8_t character, std::uint8_t attr, std::uint16_t count);
  void scrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                std::uint8_t fill);
  void scrollDown(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                  std::uint8_t fill);
  void displayOutput(std::uint8_t character);
  void bufferedInput(std::uint8_t* buffer);
  // The end of the process: the last dump, or the terminal left clean.
  void finish(int status);

 private:
  ScreenMode mode_;
  std::uint8_t videoMode_;
  ScreenGrid grid_;
};

}  // namespace kelmora::platform
