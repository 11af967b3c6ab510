// Code page 437 as Unicode: every code 0 to 255 has a printable glyph, so no
// byte of the screen ever reaches a terminal as a control code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora::platform {

// The glyph of a code; code 0 shows as a blank, as on the PC screen.
char32_t cp437ToUnicode(std::uint8_t code);
// The same glyph as UTF-8, one to three bytes.
std::string_view cp437ToUtf8(std::uint8_t code);
void appendCp437(std::string& out, std::uint8_t code);
// True for the codes that show as a blank (0 and 32).
bool cp437IsBlank(std::uint8_t code);

}  // namespace kelmora::platform
