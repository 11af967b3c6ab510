// SPDX-License-Identifier: GPL-3.0-or-later
// Formatting identification: names and values from the tables and the drive
// are shown with control and non-ASCII bytes replaced, so that a table or a
// directory entry can never send codes to the terminal or split a column.
#include "identify/report.h"

#include "runtime/number_conversion.h"
#include "runtime/text_value.h"

namespace kelmora::identify {

namespace {

// The drive or path that begins a line: "A: ..." or "disk.img: ...".
std::string lead(const std::string& drive) {
  return drive.empty() || drive.back() != ':' ? drive + ": " : drive + " ";
}

std::string shown(const std::string& text) {
  std::string clean;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    clean.push_back(byte < 0x20 || byte >= 0x7F ? '?' : c);
  }
  return clean;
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
  return text.empty() ? "as listed" : text;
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

std::string tsvLine(const std::string& drive, const char* kind, const ListedRecord& listed) {
  std::string line = shown(drive) + "\t" + kind + "\t" + sourceName(listed.source) + "\t" +
                     shown(listed.record->osName) + "\t" + versionText(listed.record->version);
  for (const FileComparison& file : listed.comparison.files) {
    for (const Verdict verdict : {file.size, file.date, file.time}) {
      line += std::string("\t") + verdictWord(verdict);
    }
  }
  return line + "\n";
}

}  // namespace

std::string textReport(const std::string& drive, const DriveReport& report) {
  std::string text;
  for (const ListedRecord& listed : report.matches) {
    text += lead(shown(drive)) + recordTitle(listed) + ": every value matches" +
            checkUseText(listed) + "\n";
  }
  if (!report.matches.empty()) return text;
  text += lead(shown(drive)) +
          "the files match no known genuine build: a possible sign of tampering, or a build "
          "not yet in the tables\n";
  if (report.nearest.empty()) return text;
  text += "  nearest:\n";
  for (const ListedRecord& listed : report.nearest) {
    text += "  " + recordTitle(listed) + ": " + std::to_string(listed.comparison.matchingValues) +
            " of 9 values match\n";
    for (std::size_t i = 0; i < 3; ++i) {
      const ExpectedFile& expected = listed.record->files[i];
      text += "    " + shown(expected.name) + ": " +
              differences(expected, listed.found[i], listed.comparison.files[i]) + "\n";
    }
  }
  return text;
}

std::string recordTitleOf(const KnownRecord& record) {
  return shown(record.osName) + ", version " + versionText(record.version);
}

std::string tsvHeader() {
  return "drive\tkind\tsource\tos_name\tversion\tcommand_size\tcommand_date\tcommand_time\t"
         "sys_a_size\tsys_a_date\tsys_a_time\tsys_b_size\tsys_b_date\tsys_b_time\n";
}

std::string tsvLines(const std::string& drive, const DriveReport& report) {
  std::string lines;
  for (const ListedRecord& listed : report.matches) lines += tsvLine(drive, "match", listed);
  for (const ListedRecord& listed : report.nearest) lines += tsvLine(drive, "near", listed);
  return lines;
}

}  // namespace kelmora::identify
