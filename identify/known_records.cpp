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

// The text fields of a record, kept from record to record as the check keeps
// its own: each field is read into the block of the one before it.
struct RecordTexts {
  runtime::TextVar osName, shellDate, shellTime, sysADate, sysATime, sysBDate, sysBTime, sysAName,
      sysBName;
};

// A file's name and stamps, its size having been read into it.
void setFile(ExpectedFile& file, std::string_view name, const runtime::TextVar& date,
             const runtime::TextVar& time) {
  file.name.assign(name);
  file.date.assign(date.view());
  file.time.assign(time.view());
}

// Reads the next record into the record, every member of which it sets.
void readRecord(RecordTexts& texts, KnownRecord& record) {
  runtime::fileInputList<"srlsslsslsslss">(
      kFileNumber, texts.osName, record.version, record.files[0].size, texts.shellDate,
      texts.shellTime, record.files[1].size, texts.sysADate, texts.sysATime, record.files[2].size,
      texts.sysBDate, texts.sysBTime, record.totalSize, texts.sysAName, texts.sysBName);
  record.osName.assign(texts.osName.view());
  setFile(record.files[0], "COMMAND.COM", texts.shellDate, texts.shellTime);
  setFile(record.files[1], texts.sysAName.view(), texts.sysADate, texts.sysATime);
  setFile(record.files[2], texts.sysBName.view(), texts.sysBDate, texts.sysBTime);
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
    RecordTexts texts;
    KnownRecord record;
    for (;;) {
      readRecord(texts, record);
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
