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

// The eight rows of the check's title box as the text and cells dumps show
// them (UTF-8, trailing blanks kept), and the blank row below it.
inline std::vector<std::string> titleBoxRows() {
  return {
      "\u250C" + repeat("\u2500", 77) + "\u2510",
      "\u2502 KELMORA V:1.1         BRANMOOR                                 25 June 1988 \u2502",
      "\u2502" + std::string(77, ' ') + "\u2502",
      "\u2502 Check the size and other vital statistics of the DOS Op-System files to see \u2502",
      "\u2502                  your DOS has been contaminated by a virus.                 \u2502",
      "\u2502" + std::string(77, ' ') + "\u2502",
      "\u2502    by: TESSALUN" + std::string(61, ' ') + "\u2502",
      "\u2514" + repeat("\u2500", 77) + "\u2518",
      "",
  };
}

// The title box's rows followed by the given ones: a report as it reads.
inline std::vector<std::string> belowTitleBox(const std::vector<std::string>& rows) {
  std::vector<std::string> report = titleBoxRows();
  report.insert(report.end(), rows.begin(), rows.end());
  return report;
}

}  // namespace kelmora::testing
