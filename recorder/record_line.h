// SPDX-License-Identifier: GPL-3.0-or-later
// One KELMORA.DAT record line, written so that the checker's field reader gives
// every field back unchanged, or refused when a value has no such form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "identify/known_records.h"

namespace kelmora::recorder {

// Why a text value cannot be written as a field the reader gives back as it is.
enum class FieldProblem {
  None,
  LineEnd,        // a CR ends the field; an LF would break the one-line record
  EndOfFileMark,  // 1Ah ends the file for the reader
  LeadingQuote,   // would open a quoted field, and a quoted field holds no quote
  QuoteAndComma,  // the comma needs quotes, which cannot hold the quote
  TooLong,        // beyond the longest text the runtime holds
};

FieldProblem textFieldProblem(std::string_view value);
// A value as a message may show it: control characters as '?', cut short.
std::string shownValue(std::string_view value);
// What is wrong, in a few words for an error message.
std::string describeProblem(FieldProblem problem);
// The value as it is written between the commas (bare, or in double quotes
// when it holds a comma), and the version field: written as identification
// writes a known record, so that the reader gives them back.
using identify::textFieldForm;
using identify::versionField;

// What one file of the system looks like: the size and the stamps as texts.
struct FileFacts {
  std::int32_t size = 0;
  std::string date;  // MM/DD/YY
  std::string time;  // HH:MM:SS
};

struct RecordValues {
  std::string osName;
  std::uint8_t majorVersion = 0;
  std::uint8_t minorVersion = 0;
  FileFacts shell;
  FileFacts sysA;
  FileFacts sysB;
  std::string sysAName;
  std::string sysBName;
};

// The line, ended by CR LF, or (line empty) an error naming the field and
// what is wrong with its value. Version 99.00 is refused: it reads as the
// table's end marker.
struct RecordLine {
  std::string line;
  std::string error;
};

RecordLine recordLine(const RecordValues& values);

}  // namespace kelmora::recorder
