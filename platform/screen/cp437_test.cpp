// SPDX-License-Identifier: GPL-3.0-or-later
// The code page 437 table: known glyphs, no control code anywhere, valid UTF-8.
#include "platform/screen/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace kelmora::platform {
namespace {

TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t code;
    const char* utf8;
  } cases[] = {{0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"},
               {0x11, "◄"}, {0x1B, "←"}, {0x20, " "}, {0x41, "A"}, {0x7E, "~"},
               {0x7F, "⌂"}, {0x80, "Ç"}, {0xB3, "│"}, {0xC4, "─"}, {0xC9, "╔"},
               {0xD9, "┘"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(cp437ToUtf8(c.code), c.utf8) << static_cast<int>(c.code);
  }
}

TEST(Cp437, EveryCodeIsAPrintableGlyphOfItsOwn) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t glyph = cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << code;
    if (code != 0) {
      EXPECT_TRUE(seen.insert(glyph).second) << code;
    }
    const std::string_view utf8 = cp437ToUtf8(static_cast<std::uint8_t>(code));
    ASSERT_FALSE(utf8.empty());
    const auto lead = static_cast<unsigned char>(utf8[0]);
    const std::size_t expected = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 0;
    EXPECT_EQ(utf8.size(), expected) << code;
    for (std::size_t i = 1; i < utf8.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char>(utf8[i]) >> 6, 2u) << code;
    }
  }
  EXPECT_TRUE(cp437IsBlank(0));
  EXPECT_TRUE(cp437IsBlank(' '));
  EXPECT_FALSE(cp437IsBlank(0xFF));
}

// Appending takes a short way for the printable ASCII codes; every code must
// still add exactly its glyph's UTF-8 form, after what is already there.
TEST(Cp437, AppendAddsTheGlyphOfEveryCode) {
  for (int code = 0; code < 256; ++code) {
    std::string out = "x";
    appendCp437(out, static_cast<std::uint8_t>(code));
    EXPECT_EQ(out, "x" + std::string(cp437ToUtf8(static_cast<std::uint8_t>(code)))) << code;
  }
}

}  // namespace
}  // namespace kelmora::platform
