// SPDX-License-Identifier: GPL-3.0-or-later
// Formatting identification: names and values from the tables and the drive
// keep their UTF-8, and every byte that could send a code to the terminal or
// split a column is shown escaped.
#include "identify/report.h"

#include "runtime/number_conversion.h"
#include "runtime/text_value.h"

namespace kelmora::identify {

namespace {

// How many bytes the UTF-8 sequence at `at` takes: 0 when it is not a whole,
// shortest-form sequence of a code point beyond U+009F (the C1 controls and
// the bytes of a broken sequence are escaped one by one).
std::size_t printableSequence(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    point = (point << 6) | (byte(at + i) & 0x3Fu);
  }
  const char32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  return point >= least[length] && point <= 0x10FFFF && !surrogate ? length : 0;
}

enum class Format { Text, Tsv };

// The text with its UTF-8 kept: control bytes, the C1 controls and bytes
// that are no UTF-8 shown as \xNN; a tab kept in text and shown as \t in
// TSV, where a backslash is shown doubled so that every field reads back.
std::string shown(std::string_view text, Format format = Format::Text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string clean;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      if (byte == '\\' && format == Format::Tsv) clean += '\\';
      clean += text[at++];
    } else if (byte == '\t') {
      clean += format == Format::Tsv ? "\\t" : "\t";
      ++at;
    } else if (const std::size_t length = printableSequence(text, at); length > 0) {
      clean.append(text.substr(at, length));
      at += length;
    } else {
      clean += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0Fu]};
      ++at;
    }
  }
  return clean;
}

// The drive or path that begins a line: "A: ..." or "disk.img: ...".
std::string lead(const std::string& drive) {
  const std::string name = shown(drive);
  return name.empty() || name.back() != ':' ? name + ": " : name + " ";
}

// The version as the check shows a real: 3.3 for 3.30.
std::string versionText(double version) {
  runtime::TextVar text;
  runtime::textAssign(text, runtime::realToText(version));
  return std::string(text.view());
}

const char* sourceName(Source source) {
  return source == Source::Table ? kTableName : kCatalogueName;
}

std::string recordTitle(const ListedRecord& listed) {
  return recordTitleOf(*listed.record) + ", in " +
         (listed.source == Source::Table ? "KELMORA.DAT" : "the catalogue BUILDS.DAT");
}

std::string checkUseText(const ListedRecord& listed) {
  if (listed.source != Source::Table) return "";
  if (!listed.checkUse) return "; the check does not use this record on this drive";
  std::string text =
      "; the check uses this record for version " + versionText(listed.checkUse->version);
  if (listed.checkUse->fallback) text += " (as the record after that version's first)";
  return text + " on this drive";
}

// How many of the nine values match, and how many are not compared.
std::string matchText(const Comparison& comparison) {
  const std::string skipped = comparison.skippedValues == 0
                                  ? std::string()
                                  : std::to_string(comparison.skippedValues) + " not compared";
  if (comparison.full()) {
    return skipped.empty() ? "every value matches"
                           : "every value compared matches (" + skipped + ")";
  }
  return std::to_string(comparison.matchingValues) + " of 9 values match" +
         (skipped.empty() ? "" : ", " + skipped);
}

std::string differences(const ExpectedFile& expected, const FoundFacts& found,
                        const FileComparison& file) {
  if (!found.found) return "not found";
  std::string text;
  const auto add = [&text](const std::string& what) { text += (text.empty() ? "" : "; ") + what; };
  if (file.size == Verdict::Differs) {
    add("size " + std::to_string(found.size) + ", listed " + std::to_string(expected.size));
  }
  if (file.date == Verdict::Differs) add("date " + found.date + ", listed " + shown(expected.date));
  if (file.time == Verdict::Differs) add("time " + found.time + ", listed " + shown(expected.time));
  if (text.empty()) text = "as listed";
  if (file.date == Verdict::Skipped) add("date not compared");
  if (file.time == Verdict::Skipped) add("time not compared");
  return text;
}

const char* verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::Same:
      return "same";
    case Verdict::Differs:
      return "differs";
    case Verdict::Skipped:
      return "skipped";
    case Verdict::Missing:
      return "missing";
  }
  return "missing";
}

// The verdict, the value found (empty for a missing file) and the value the
// record lists, for the size, the date and the time of one file.
std::string tsvFileCells(const ExpectedFile& expected, const FoundFacts& found,
                         const FileComparison& file) {
  const auto cells = [&found](Verdict verdict, const std::string& onDrive,
                              const std::string& listed) {
    return std::string("\t") + verdictWord(verdict) + "\t" + (found.found ? onDrive : "") + "\t" +
           shown(listed, Format::Tsv);
  };
  return cells(file.size, std::to_string(found.size), std::to_string(expected.size)) +
         cells(file.date, found.date, expected.date) + cells(file.time, found.time, expected.time);
}

std::string tsvLine(const std::string& drive, const char* kind, const ListedRecord& listed) {
  std::string line = shown(drive, Format::Tsv) + "\t" + kind + "\t" + sourceName(listed.source) +
                     "\t" + shown(listed.record->osName, Format::Tsv) + "\t" +
                     versionText(listed.record->version);
  for (std::size_t i = 0; i < 3; ++i) {
    line += tsvFileCells(listed.record->files[i], listed.found[i], listed.comparison.files[i]);
  }
  return line + "\n";
}

}  // namespace

std::string textReport(const std::string& drive, const DriveReport& report) {
  std::string text;
  for (const ListedRecord& listed : report.matches) {
    text += lead(drive) + recordTitle(listed) + ": " + matchText(listed.comparison) +
            checkUseText(listed) + "\n";
  }
  if (!report.matches.empty()) return text;
  text += lead(drive) +
          "the files match no known genuine build: a possible sign of tampering, or a build "
          "not yet in the tables\n";
  if (report.nearest.empty()) return text;
  text += "  nearest:\n";
  for (const ListedRecord& listed : report.nearest) {
    text += "  " + recordTitle(listed) + ": " + matchText(listed.comparison) + "\n";
    for (const std::string& line : differenceLines(listed)) text += "    " + line + "\n";
  }
  return text;
}

std::vector<std::string> differenceLines(const ListedRecord& listed) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 3; ++i) {
    const ExpectedFile& expected = listed.record->files[i];
    lines.push_back(shown(expected.name) + ": " +
                    differences(expected, listed.found[i], listed.comparison.files[i]));
  }
  return lines;
}

std::string shownText(std::string_view text) { return shown(text); }

std::string recordTitleOf(const KnownRecord& record) {
  return shown(record.osName) + ", version " + versionText(record.version);
}

std::string tsvHeader() {
  std::string header = "drive\tkind\tsource\tos_name\tversion";
  for (const char* file : {"command", "sys_a", "sys_b"}) {
    for (const char* value : {"size", "date", "time"}) {
      const std::string column = std::string(file) + "_" + value;
      header += "\t" + column + "\t" + column + "_found\t" + column + "_expected";
    }
  }
  return header + "\n";
}

std::string tsvLines(const std::string& drive, const DriveReport& report) {
  std::string lines;
  for (const ListedRecord& listed : report.matches) lines += tsvLine(drive, "match", listed);
  for (const ListedRecord& listed : report.nearest) lines += tsvLine(drive, "near", listed);
  return lines;
}

}  // namespace kelmora::identify
