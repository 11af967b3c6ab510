// The display driver: every run of characters the console writes goes to the
// screen through the BIOS video services, with wrap and scroll at driverWindow.
#pragma once

#include <cstdint>

namespace kelmora::runtime {

inline constexpr std::uint8_t kAttributeNormal = 0x07;
inline constexpr std::uint8_t kAttributeReverse = 0x70;
inline constexpr std::uint8_t kAttributeBlinking = 0x87;

std::int16_t setDisplayMode(std::int16_t mode);
void biosOutput(const char* text, int count);
std::uint8_t textAttribute();
std::uint8_t activePage();

}  // namespace kelmora::runtime
