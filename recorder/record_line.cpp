// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a record line in the data file's lexical format: fields between
// commas, a text field bare or quoted, the line ended by CR LF.
#include "recorder/record_line.h"

#include <array>
#include <utility>

#include "checker/check_rules.h"
#include "runtime/text_value.h"

namespace kelmora::recorder {

namespace {

// Control-Z, the DOS end-of-file character; textFieldProblem looks for it anywhere in a value, not
// only at its end.
constexpr char kEndOfFileMark = '\x1A';
// The major version whose minor 0 the check reads as the end marker's 99.
constexpr std::uint8_t kEndMarkerMajor = static_cast<std::uint8_t>(checker::kEndMarkerVersion);

}  // namespace

// Works byte by byte, so code page 437 characters from 80h up pass through unchanged.
std::string shownValue(std::string_view value) {
  std::string text;
  for (const char c : value.substr(0, 60)) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast to unsigned matters here: where char is signed, 8Eh would be negative, compare
    // below 20h and be shown as '?'.
    text.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  // A value of exactly 60 bytes is shown whole; 61 bytes give the first 60 and three dots.
  if (value.size() > 60) text += "...";
  return text;
}

// The first test that matches decides the reason: "a,b" with its quotes included is LeadingQuote,
// although it also holds a quote and a comma.
FieldProblem textFieldProblem(std::string_view value) {
  if (value.size() > runtime::kTextMaxLength) return FieldProblem::TooLong;
  if (value.find_first_of("\r\n") != std::string_view::npos) return FieldProblem::LineEnd;
  if (value.find(kEndOfFileMark) != std::string_view::npos) return FieldProblem::EndOfFileMark;
  // front() is undefined on an empty view, so emptiness is tested first; an empty value is a valid
  // field.
  if (!value.empty() && value.front() == '"') return FieldProblem::LeadingQuote;
  // Either character alone is harmless at this point: a later quote can stand in a bare field, and
  // a comma in a quoted one.
  if (value.find(',') != std::string_view::npos && value.find('"') != std::string_view::npos) {
    return FieldProblem::QuoteAndComma;
  }
  return FieldProblem::None;
}

// Each text completes the sentence that recordLine begins with the field name and the shown value.
// The last return is reached only by a value outside the enum.
std::string describeProblem(FieldProblem problem) {
  switch (problem) {
    case FieldProblem::None:
      return "can be written";
    case FieldProblem::LineEnd:
      return "holds a line end (CR or LF), which would end the field or break the record line";
    case FieldProblem::EndOfFileMark:
      return "holds the character 1Ah, which ends the file for the checker";
    case FieldProblem::LeadingQuote:
      return "begins with a double quote, which the checker would take as the start of a quoted "
             "field";
    case FieldProblem::QuoteAndComma:
      return "holds a comma, which needs a quoted field, and a double quote, which a quoted "
             "field cannot hold";
    case FieldProblem::TooLong:
      return "is longer than " + std::to_string(runtime::kTextMaxLength) +
             " characters, the longest text the checker holds";
  }
  return "cannot be written";
}

// Every check comes before any part of the line is built, so a result holds either a full line or
// an error. Numbers need no check, as their digits and sign never clash with the format.
RecordLine recordLine(const RecordValues& values) {
  // Listed in the order of the line's text fields, so the leftmost bad field is the one reported.
  // The pointers refer into values and copy nothing.
  const std::array<std::pair<const char*, const std::string*>, 9> texts = {{
      {"osName", &values.osName},
      {"shellDate", &values.shell.date},
      {"shellTime", &values.shell.time},
      {"sysADate", &values.sysA.date},
      {"sysATime", &values.sysA.time},
      {"sysBDate", &values.sysB.date},
      {"sysBTime", &values.sysB.time},
      {"sysAName", &values.sysAName},
      {"sysBName", &values.sysBName},
  }};
  RecordLine result;
  if (values.majorVersion == kEndMarkerMajor && values.minorVersion == 0) {
    result.error =
        "version 99 marks the end of the table; a record for it would end the table there";
    return result;
  }
  for (const auto& [field, value] : texts) {
    const FieldProblem problem = textFieldProblem(*value);
    if (problem != FieldProblem::None) {
      result.error = std::string(field) + " \"" + shownValue(*value) + "\" " +
                     describeProblem(problem) + "; no field form can carry it";
      return result;
    }
  }
  // text and number add their own comma, which is why the last field below calls textFieldForm
  // directly and is followed by CR LF.
  const auto text = [](const std::string& value) { return textFieldForm(value) + ","; };
  const auto number = [](std::int32_t value) { return std::to_string(value) + ","; };
  const auto file = [&](const FileFacts& facts) {
    return number(facts.size) + text(facts.date) + text(facts.time);
  };
  // The total is computed here and not taken from the caller: 25307 + 22100 + 30159 is written as
  // 77566.
  result.line =
      text(values.osName) + versionField(values.majorVersion, values.minorVersion) + "," +
      file(values.shell) + file(values.sysA) + file(values.sysB) +
      number(checker::totalOfSizes(values.shell.size, values.sysA.size, values.sysB.size)) +
      text(values.sysAName) + textFieldForm(values.sysBName) + "\r\n";
  return result;
}

}  // namespace kelmora::recorder
