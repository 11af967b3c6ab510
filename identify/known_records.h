// SPDX-License-Identifier: GPL-3.0-or-later
// The reference tables as identification reads them: KELMORA.DAT and the
// catalogue BUILDS.DAT, read with the check's own read codes and raises,
// record by record up to the end marker or the first record that cannot be
// read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checker/check_rules.h"
#include "runtime/error_trap.h"

namespace kelmora::identify {

// The two kinds of system file pair, PC-DOS's first: where none are named, a
// record, a baseline or an audit takes the first pair found in the root.
struct SystemPair {
  const char* sysAName;
  const char* sysBName;
  const char* osName;
};
inline constexpr std::array<SystemPair, 2> kKnownPairs = {{
    {"IBMBIO.COM", "IBMDOS.COM", "PC-DOS"},
    {"IO.SYS", "MSDOS.SYS", "MS-DOS"},
}};

struct ExpectedFile {
  std::string name;
  std::int32_t size = 0;
  std::string date;  // as the record writes it; "00/00/00" for system file A: not compared
  std::string time;  // "00:00:00" for COMMAND.COM and system file A: not compared
};

// One record; files are COMMAND.COM, system file A and system file B.
struct KnownRecord {
  std::string osName;
  double version = 0;
  std::array<ExpectedFile, 3> files;
  std::int32_t totalSize = 0;
};

struct TableReading {
  bool opened = false;               // false: the open failed, as the check's would
  bool ended = false;                // the end marker was read
  std::vector<KnownRecord> records;  // the records before the end marker
  KnownRecord endMarker;             // when ended: the check can read it as a fallback
};

inline constexpr const char* kTableName = "KELMORA.DAT";
inline constexpr const char* kCatalogueName = "BUILDS.DAT";

// Open modes: the check's (read and write access, so a file DOS holds
// read-only fails as it does for the check), and read access only.
inline constexpr std::int16_t kCheckOpenMode = 0;
inline constexpr std::int16_t kReadOnlyOpenMode = 0x40;

// A text value as a field that the check's reader gives back unchanged: bare,
// or in double quotes when it holds a comma or begins with a line feed. For
// values such as the reader gives, which hold no CR or 1Ah, and no double
// quote when they need the quotes.
std::string textFieldForm(std::string_view value);

// The version field for function 30h's answer (AL major, AH minor): the
// minor with two digits at least (3.30, 4.00, 3.50), which reads back as the
// real the check builds from the answer.
std::string versionField(std::uint8_t major, std::uint8_t minor);

// The record as one line ended by CR LF that the check's reader gives back
// field for field, its version written for the answer that leads the check
// to it.
std::string recordLine(const KnownRecord& record, std::uint16_t answer);

// Reads the table through the runtime on the bound platform, as file number
// 1; the runtime's handler slots 0 and 1 are left disarmed.
TableReading readTable(std::string_view dosName, std::int16_t openMode);

namespace records_detail {
inline constexpr std::int16_t kFileNumber = 1;
// Arms the handler slots that end a reading and opens the table as file
// number 1; false when the open fails.
bool openTable(std::string_view dosName, std::int16_t openMode);
// Closes the table when it opened, and disarms the slots.
void endReading(bool opened);
}  // namespace records_detail

// The record a view holds, copied out of it.
KnownRecord knownRecordOf(const checker::ReferenceRecordView& view);

// The same reading with each record handed to `visit` in place, with its
// version, the end marker last, and not kept (a table can be large): the
// view is valid during the call only, nothing of a plain record is copied
// unless knownRecordOf asks, and the reading's records stay empty. In line,
// so that a pass over a large table makes no call per record.
template <typename Visit>
TableReading forEachRecordView(std::string_view dosName, std::int16_t openMode, Visit&& visit) {
  TableReading reading;
  reading.opened = records_detail::openTable(dosName, openMode);
  // The end of the file and any runtime error while reading (an over-long
  // field, no memory) end the reading here.
  try {
    checker::ReferenceRecordView view;
    while (reading.opened && !reading.ended) {
      view.read(records_detail::kFileNumber);
      const double version = view.value<checker::kVersionField>();
      visit(std::as_const(view), version);
      reading.ended = checker::isEndMarker(version);
    }
  } catch (const runtime::HandlerTransfer&) {
  }
  records_detail::endReading(reading.opened);
  return reading;
}

}  // namespace kelmora::identify
