// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): small text helpers shared by the tests of every
// layer.
#pragma once

#include <string>
#include <vector>

namespace kelmora::testing {

// Writes the piece `times` times in a row.
inline std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Splits the text into lines without their line ends; an unfinished last
// line counts as a line.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace kelmora::testing
