// SPDX-License-Identifier: GPL-3.0-or-later
// The console the runtime writes and reads through: BIOS video and the DOS
// character output and line input. On Linux the host screen (host_screen.h)
// implements it; tests use the fake (fake_platform.h).
#pragma once

#include <cstdint>

#include "platform/platform_types.h"

namespace kelmora::platform {

class Console {
 public:
  virtual ~Console() = default;

  // BIOS video, interrupt 10h.
  virtual VideoModeInfo readVideoMode() = 0;                         // 0Fh
  virtual CursorPosition readCursor(std::uint8_t page) = 0;          // 03h
  virtual void setCursor(std::uint8_t page, CursorPosition at) = 0;  // 02h
  // 09h: count cells from the cursor on, the cursor does not move.
  virtual void writeCharAttr(std::uint8_t page, std::uint8_t character, std::uint8_t attr,
                             std::uint16_t count) = 0;
  // 06h and 07h; a line count of 0 blanks the whole window.
  virtual void scrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                        std::uint8_t fill) = 0;
  virtual void scrollDown(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                          std::uint8_t fill) = 0;

  // DOS, interrupt 21h.
  virtual void displayOutput(std::uint8_t character) = 0;  // 02h
  // 0Ah: buffer[0] is the capacity including the CR; DOS stores the count of
  // typed characters in buffer[1] and the characters and a CR from buffer[2].
  virtual void bufferedInput(std::uint8_t* buffer) = 0;
};

}  // namespace kelmora::platform
