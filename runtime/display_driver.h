// SPDX-License-Identifier: GPL-3.0-or-later
// The display driver: every run of characters the console writes goes to the
// screen through the BIOS video services, with wrap and scroll at driverWindow.
#pragma once

#include <cstdint>

namespace kelmora::runtime {

inline constexpr std::uint8_t kAttributeNormal = 0x07;
inline constexpr std::uint8_t kAttributeReverse = 0x70;
inline constexpr std::uint8_t kAttributeBlinking = 0x87;

// The right column and bottom row at which biosOutput wraps and scrolls.
struct DriverWindow {
  std::uint8_t bottomRow = 24;
  std::uint8_t rightColumn = 79;
};

struct DriverCursor {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
};

// Sets the driver up (and re-initialises all its state): DisplayMode, the
// attribute 07h, the video mode, page and window, and the cursor cache.
// Returns DisplayMode.
std::int16_t setDisplayMode(std::int16_t mode);
// Writes count (at least 1) characters at the cursor with textAttribute.
void biosOutput(const char* text, int count);

std::int16_t displayMode();
std::uint8_t textAttribute();
std::uint8_t videoMode();
std::uint8_t activePage();
DriverWindow driverWindow();
DriverCursor cursorCache();

}  // namespace kelmora::runtime
