// SPDX-License-Identifier: GPL-3.0-or-later
// The code page 437 glyph table and its UTF-8 forms, built at compile time.
#include "platform/screen/cp437.h"

#include <array>

namespace kelmora::platform {

namespace {

// Codes 00h to FFh in order; 00h is a blank and FFh the no-break space.
constexpr char32_t kGlyphs[] =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    U" !\"#$%&'()*+,-./0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmnopqrstuvwxyz{|}~⌂"
    U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof kGlyphs / sizeof kGlyphs[0] == 257, "one glyph per code");

struct Utf8 {
  char bytes[4] = {};
  std::uint8_t size = 0;
};

constexpr Utf8 encode(char32_t c) {
  Utf8 out;
  if (c < 0x80) {
    out.bytes[0] = static_cast<char>(c);
    out.size = 1;
  } else if (c < 0x800) {
    out.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    out.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    out.size = 2;
  } else {
    out.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    out.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    out.size = 3;
  }
  return out;
}

constexpr std::array<Utf8, 256> kUtf8 = [] {
  std::array<Utf8, 256> table{};
  for (int code = 0; code < 256; ++code) table[code] = encode(kGlyphs[code]);
  return table;
}();

}  // namespace

char32_t cp437ToUnicode(std::uint8_t code) { return kGlyphs[code]; }

std::string_view cp437ToUtf8(std::uint8_t code) { return {kUtf8[code].bytes, kUtf8[code].size}; }

bool cp437IsBlank(std::uint8_t code) { return code == 0 || code == ' '; }

}  // namespace kelmora::platform
