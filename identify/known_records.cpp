// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a table for identification: the check's open and its reading of a
// record, stopping quietly at the end marker or at a read error.
#include "identify/known_records.h"

#include "runtime/dos_services.h"
#include "runtime/error_trap.h"
#include "runtime/numbered_files.h"
#include "runtime/text_value.h"

namespace kelmora::identify {

namespace {

using records_detail::kFileNumber;
// The largest buffer a numbered file takes, not the check's 10 blocks: the
// values and raises of a reading are the same at every buffer size, and
// fewer records then lie across the end of the buffer, where the field
// reader must help.
constexpr std::int16_t kBufferBlocks = 256;
constexpr runtime::Continuation kStop = 1;

// A file's expected values: its size at field SizeField of the view, its
// date and time in the two fields after it.
template <std::size_t SizeField>
ExpectedFile expectedFile(std::string_view name, const checker::ReferenceRecordView& view) {
  return ExpectedFile{std::string(name), view.value<SizeField>(),
                      std::string(view.value<SizeField + 1>()),
                      std::string(view.value<SizeField + 2>())};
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

KnownRecord knownRecordOf(const checker::ReferenceRecordView& view) {
  KnownRecord record;
  record.osName = view.value<0>();
  record.version = view.value<checker::kVersionField>();
  record.files = {expectedFile<2>(checker::kShellName, view),
                  expectedFile<5>(view.value<checker::kSysANameField>(), view),
                  expectedFile<8>(view.value<13>(), view)};
  record.totalSize = view.value<11>();
  return record;
}

TableReading readTable(std::string_view dosName, std::int16_t openMode) {
  TableReading reading;
  const TableReading status = forEachRecordView(
      dosName, openMode, [&reading](const checker::ReferenceRecordView& view, double version) {
        if (checker::isEndMarker(version)) {
          reading.endMarker = knownRecordOf(view);
        } else {
          reading.records.push_back(knownRecordOf(view));
        }
      });
  reading.opened = status.opened;
  reading.ended = status.ended;
  return reading;
}

namespace records_detail {

bool openTable(std::string_view dosName, std::int16_t openMode) {
  // A failed open, the end of the file and any runtime error while reading
  // transfer to these slots.
  runtime::armHandler(0, kStop);
  runtime::armHandler(kFileNumber, kStop);
  try {
    runtime::TextVar name;
    runtime::textAssignCopy(name, dosName.data(), dosName.size());
    runtime::openFile(name, 0, kFileNumber, kBufferBlocks, openMode);
  } catch (const runtime::HandlerTransfer&) {
    return false;
  }
  return true;
}

void endReading(bool opened) {
  if (opened) {
    try {
      runtime::closeFile(kFileNumber);
    } catch (const runtime::HandlerTransfer&) {
    }
  }
  runtime::disarmHandler(kFileNumber);
  runtime::disarmHandler(0);
}

}  // namespace records_detail

}  // namespace kelmora::identify
