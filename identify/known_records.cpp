// Reading a table for identification: the check's open and its read codes
// "srlsslsslsslss", stopping quietly at the end marker or at a read error.
#include "identify/known_records.h"

#include "runtime/error_trap.h"
#include "runtime/field_reader.h"
#include "runtime/numbered_files.h"
#include "runtime/text_value.h"

namespace kelmora::identify {

namespace {

constexpr std::int16_t kFileNumber = 1;
constexpr std::int16_t kBufferBlocks = 10;
constexpr double kEndMarker = 99;
constexpr runtime::Continuation kStop = 1;

KnownRecord readRecord() {
  runtime::TextVar osName, shellDate, shellTime, sysADate, sysATime, sysBDate, sysBTime, sysAName,
      sysBName;
  KnownRecord record;
  runtime::fileInputList<"srlsslsslsslss">(
      kFileNumber, osName, record.version, record.files[0].size, shellDate, shellTime,
      record.files[1].size, sysADate, sysATime, record.files[2].size, sysBDate, sysBTime,
      record.totalSize, sysAName, sysBName);
  record.osName = osName.view();
  record.files[0] = {"COMMAND.COM", record.files[0].size, std::string(shellDate.view()),
                     std::string(shellTime.view())};
  record.files[1] = {std::string(sysAName.view()), record.files[1].size,
                     std::string(sysADate.view()), std::string(sysATime.view())};
  record.files[2] = {std::string(sysBName.view()), record.files[2].size,
                     std::string(sysBDate.view()), std::string(sysBTime.view())};
  return record;
}

}  // namespace

TableReading readTable(std::string_view dosName, std::int16_t openMode) {
  TableReading reading;
  const TableReading status = forEachRecord(dosName, openMode, [&reading](KnownRecord&& record) {
    reading.records.push_back(std::move(record));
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
    for (;;) {
      KnownRecord record = readRecord();
      if (record.version == kEndMarker) {
        reading.ended = true;
        break;
      }
      visit(std::move(record));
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
