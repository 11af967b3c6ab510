// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a table for identification: the check's open and its reading of a
// record, stopping quietly at the end marker or at a read error.
#include "identify/known_records.h"

#include "checker/check_rules.h"
#include "runtime/dos_services.h"
#include "runtime/error_trap.h"
#include "runtime/numbered_files.h"
#include "runtime/text_value.h"

namespace kelmora::identify {

namespace {

constexpr std::int16_t kFileNumber = 1;
constexpr std::int16_t kBufferBlocks = 10;
constexpr runtime::Continuation kStop = 1;

// A file's name and stamps, its size having been read into it.
void setFile(ExpectedFile& file, std::string_view name, std::int32_t size,
             const runtime::TextVar& date, const runtime::TextVar& time) {
  file.name.assign(name);
  file.size = size;
  file.date.assign(date.view());
  file.time.assign(time.view());
}

// Reads the next record into the check's fields, kept from record to record
// as the check keeps its own, then into the record, every member of which
// it sets.
void readRecord(checker::ReferenceRecord& fields, KnownRecord& record) {
  checker::readReferenceRecord(kFileNumber, fields);
  record.osName.assign(fields.osName.view());
  record.version = fields.version;
  setFile(record.files[0], checker::kShellName, fields.shellSize, fields.shellDate,
          fields.shellTime);
  setFile(record.files[1], fields.sysAName.view(), fields.sysASize, fields.sysADate,
          fields.sysATime);
  setFile(record.files[2], fields.sysBName.view(), fields.sysBSize, fields.sysBDate,
          fields.sysBTime);
  record.totalSize = fields.totalSize;
}

}  // namespace

std::string textFieldForm(std::string_view value) {
  const bool quoted =
      value.find(',') != std::string_view::npos || (!value.empty() && value.front() == '\n');
  if (!quoted) return std::string(value);
  return std::string(1, '"').append(value).append(1, '"');
}

std::string versionField(std::uint8_t major, std::uint8_t minor) {
  std::string minorDigits = std::to_string(minor);
  // Digits behind the point: a trailing zero leaves the value as it is.
  if (minorDigits.size() < 2) minorDigits += '0';
  return std::to_string(major) + "." + minorDigits;
}

std::string recordLine(const KnownRecord& record, std::uint16_t answer) {
  const auto text = [](const std::string& value) { return textFieldForm(value) + ","; };
  const auto file = [&text](const ExpectedFile& expected) {
    return std::to_string(expected.size) + "," + text(expected.date) + text(expected.time);
  };
  return text(record.osName) + versionField(runtime::lowByte(answer), runtime::highByte(answer)) +
         "," + file(record.files[0]) + file(record.files[1]) + file(record.files[2]) +
         std::to_string(record.totalSize) + "," + text(record.files[1].name) +
         textFieldForm(record.files[2].name) + "\r\n";
}

TableReading readTable(std::string_view dosName, std::int16_t openMode) {
  TableReading reading;
  const TableReading status = forEachRecord(dosName, openMode, [&reading](KnownRecord&& record) {
    if (checker::isEndMarker(record.version)) {
      reading.endMarker = std::move(record);
    } else {
      reading.records.push_back(std::move(record));
    }
  });
  reading.opened = status.opened;
  reading.ended = status.ended;
  return reading;
}

TableReading forEachRecord(std::string_view dosName, std::int16_t openMode,
                           const std::function<void(KnownRecord&&)>& visit) {
  TableReading reading;
  // A failed open, the end of the file and any runtime error while reading
  // (an over-long field, no memory) all end the reading here.
  runtime::armHandler(0, kStop);
  runtime::armHandler(kFileNumber, kStop);
  try {
    runtime::TextVar name;
    runtime::textAssignCopy(name, dosName.data(), dosName.size());
    runtime::openFile(name, 0, kFileNumber, kBufferBlocks, openMode);
    reading.opened = true;
    checker::ReferenceRecord fields;
    KnownRecord record;
    for (;;) {
      readRecord(fields, record);
      const bool endMarker = checker::isEndMarker(record.version);
      visit(std::move(record));
      if (endMarker) {
        reading.ended = true;
        break;
      }
    }
  } catch (const runtime::HandlerTransfer&) {
  }
  if (reading.opened) {
    try {
      runtime::closeFile(kFileNumber);
    } catch (const runtime::HandlerTransfer&) {
    }
  }
  runtime::disarmHandler(kFileNumber);
  runtime::disarmHandler(0);
  return reading;
}

}  // namespace kelmora::identify
