// SPDX-License-Identifier: GPL-3.0-or-later
// Text from disks made safe for the TSV table and the HTML page.
#include "audit/text_escapes.h"

namespace kelmora::audit {

namespace {

// Turns bytes that may not be valid text into output that cannot break a table row or a page.
// tsvField and htmlText both work from the front of the text and ask utf8Length whether a
// well-formed sequence starts there. If so, they copy it whole, unless its byte needs an escape or
// a replacement. If not, they deal with one byte and try again at the next, so a damaged sequence
// does not swallow the good text after it.
void appendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

// The character reference of a byte HTML gives a meaning, empty for others.
std::string_view htmlReference(unsigned char byte) {
  switch (byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

}  // namespace

// The text must not be empty, since the first byte is read before any length check.
std::size_t utf8Length(std::string_view text) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(0);
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could start only overlong forms, and 0xF5
  // upwards would pass U+10FFFF; all of these give 0.
  std::size_t length = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || length > text.size()) {
    return 0;
  }
  for (std::size_t at = 1; at < length; ++at) {
    if ((byte(at) & 0xC0) != 0x80) {
      return 0;
    }
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) ||
      (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) {
    return 0;
  }
  return length;
}

std::string tsvField(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto byte = static_cast<unsigned char>(text.front());
    std::size_t length = utf8Length(text);
    // The backslash is doubled so that a literal "\t" in a name cannot be confused with an escaped
    // tab.
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F || length == 0) {
      appendEscaped(out, byte);
    } else {
      out.append(text.substr(0, length));
      // Leaves one byte for the shared removal below: a sequence of 3 bytes loses 2 here and 1
      // there.
      text.remove_prefix(length - 1);
    }
    text.remove_prefix(1);
  }
  return out;
}

std::string htmlText(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t length = utf8Length(text);
    auto byte = static_cast<unsigned char>(text.front());
    if (std::string_view reference = htmlReference(byte); !reference.empty()) {
      out += reference;
    } else if (length == 0 || (byte < 0x20 && byte != '\n') || byte == 0x7F) {
      out += "\uFFFD";
      // An invalid byte has length 0; without this nothing would be removed below and the loop
      // would not end.
      length = 1;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace kelmora::audit
