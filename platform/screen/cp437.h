// SPDX-License-Identifier: GPL-3.0-or-later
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
// Appends the glyph's UTF-8 form; the printable ASCII codes are their own
// glyphs, and most of a screen, so they take the short way.
inline void appendCp437(std::string& out, std::uint8_t code) {
  if (code >= 0x20 && code < 0x7F) {
    out.push_back(static_cast<char>(code));
  } else {
    out += cp437ToUtf8(code);
  }
}
// True for the codes that show as a blank (0 and 32).
bool cp437IsBlank(std::uint8_t code);

}  // namespace kelmora::platform
