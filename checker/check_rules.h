// SPDX-License-Identifier: GPL-3.0-or-later
// The check's rules, written once: which drive the command tail names, the
// version built from function 30h's answer, the reading of one record, which
// record a version uses on a drive, and how each file's size and stamps are
// compared. The checker's routine calls them statement by statement;
// identification, the version taken from the drive and kelmora-record call
// the same functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "runtime/field_reader.h"
#include "runtime/record_scan.h"
#include "runtime/text_value.h"

namespace kelmora::checker {

// The 14 fields of one record, in file order.
struct ReferenceRecord {
  runtime::TextVar osName;
  double version = 0;
  std::int32_t shellSize = 0;
  runtime::TextVar shellDate;
  runtime::TextVar shellTime;
  std::int32_t sysASize = 0;
  runtime::TextVar sysADate;
  runtime::TextVar sysATime;
  std::int32_t sysBSize = 0;
  runtime::TextVar sysBDate;
  runtime::TextVar sysBTime;
  std::int32_t totalSize = 0;
  runtime::TextVar sysAName;
  runtime::TextVar sysBName;
};

// The drive argument: an upper-cased command tail of two characters or more
// that, followed by "~", occurs in the accepted drives.
inline constexpr runtime::TextConstant kAcceptedDrives("A:~B:~C:~D:~E:~F:~");
runtime::TextValue upperCommandTail();
bool longEnoughForADrive(const runtime::TextVar& argument);
bool amongAcceptedDrives(const runtime::TextVar& argument);
// Both tests on the command tail: the drive prefix the check takes, or ""
// for the current drive.
std::string driveTextOfCommandTail();

// The version the check builds from function 30h's answer (AL major, AH
// minor): the two bytes in decimal joined by "." and read as a real.
double versionOfAnswer(std::uint16_t ax);
// An answer from which the check builds the version: two minor digits where
// they give it (3.3 is 3.30), else the smallest minor that does (0 for 2.00);
// none for a version no DOS can report.
std::optional<std::uint16_t> versionAnswer(double version);

// A record whose version is 99 ends the table and is never selected.
inline constexpr double kEndMarkerVersion = 99;
bool isEndMarker(double version);
// The running version selects a record whose version equals it exactly.
bool selectsRecord(double systemVersion, double recordVersion);
// The read codes of a record's 14 fields, in the order of ReferenceRecord.
inline constexpr runtime::ReadCodes kRecordCodes("srlsslsslsslss");
// Reads the next record of the numbered file into the 14 fields, with the
// record's read codes; every read overwrites all of them.
void readReferenceRecord(std::int16_t fileNumber, ReferenceRecord& record);
// A record read with the same codes and raises, its fields left in place
// (value<N>() is the Nth field of ReferenceRecord), for a pass that keeps
// few of the records it reads.
using ReferenceRecordView = runtime::RecordView<kRecordCodes>;
inline constexpr std::size_t kVersionField = 1;
inline constexpr std::size_t kSysANameField = 12;
// Reads the next record as readReferenceRecord does when the running version
// selects it or it ends the table; of any other record only the version is
// stored (the other fields keep their values), with the same raises.
void scanReferenceRecord(std::int16_t fileNumber, ReferenceRecord& record, double systemVersion);

// The searches: every attribute, in the root of the drive prefix.
inline constexpr std::uint16_t kEveryAttribute = 0xFFFF;
inline constexpr std::string_view kShellName = "COMMAND.COM";
runtime::TextValue findCheckedFile(runtime::TextValue path);
runtime::TextValue shellPath(runtime::TextValue driveText);
runtime::TextValue systemFilePath(runtime::TextValue driveText, runtime::TextValue name);
// A search found nothing when the name it gives back is empty.
bool nothingFound(const runtime::TextVar& foundName);

// The record the check uses for a version on a drive.
struct RecordUse {
  std::size_t index = 0;  // the record's place in the table, from 0
  bool fallback = false;  // reached as the record after the version's first
  double version = 0;     // the version that leads the check to it
};

// Which record each version uses on a drive, in one pass over the records in
// the order the check reads them, up to and with the end marker (which can
// be a version's fallback) and nothing after it: a version's first record when its system file A is
// found, else the record right after it, whatever it is, when that one's is.
// Versions no DOS can report lead the check nowhere and are passed over.
class RecordUseTracker {
 public:
  struct Uses {
    std::optional<RecordUse> asFallback;  // of the version of the record before
    std::optional<RecordUse> asFirst;     // its own version's first record
  };
  // `systemFileAFound` is asked at most once, only when the rule needs it.
  // Called for every record of a table, so kept in line.
  template <typename Found>
  Uses add(double version, Found&& systemFileAFound) {
    Uses uses;
    const std::size_t index = count_++;
    std::optional<bool> found;
    const auto isFound = [&found, &systemFileAFound] {
      if (!found) found = systemFileAFound();
      return *found;
    };
    // The record right after a version's first record, whose system file A
    // was not found, is read in its place, whatever it holds.
    if (pendingVersion_) {
      if (isFound()) uses.asFallback = RecordUse{index, true, *pendingVersion_};
      pendingVersion_.reset();
    }
    if (!firstOfReportableVersion(version)) return uses;
    if (isFound()) {
      uses.asFirst = RecordUse{index, false, version};
    } else {
      pendingVersion_ = version;
    }
    return uses;
  }

 private:
  // Whether a record of the version is the first of it, and of a version
  // some DOS reports; the version counts as seen from then on.
  bool firstOfReportableVersion(double version);

  std::size_t count_ = 0;
  std::unordered_set<double> seen_;  // versions whose first record has passed
  double previousVersion_ =
      std::numeric_limits<double>::quiet_NaN();  // the version of the record before, seen
  std::optional<double> pendingVersion_;         // its first record's system file A is absent
};

// The three files in the order they are inspected, and their comparisons:
// sizes as numbers, stamps as whole texts; a placeholder in the record skips
// the comparison only where the file's rule says so (system file A's date,
// COMMAND.COM's and system file A's time).
enum class CheckedFile { Shell, SystemA, SystemB };
inline constexpr std::array<CheckedFile, 3> kCheckedFiles = {
    CheckedFile::Shell, CheckedFile::SystemA, CheckedFile::SystemB};
enum class Stamp { Date, Time };
inline constexpr std::string_view kNoDate = "00/00/00";
inline constexpr std::string_view kNoTime = "00:00:00";

bool placeholderSkips(CheckedFile file, Stamp stamp);
bool isPlaceholder(Stamp stamp, std::string_view recorded);
bool stampChanged(std::string_view found, std::string_view recorded);
bool sizeWrong(std::int32_t found, std::int32_t expected);
// The three sizes added as 32-bit two's-complement numbers: an overflow wraps.
std::int32_t totalOfSizes(std::int32_t shell, std::int32_t sysA, std::int32_t sysB);

// One comparison as a whole, for those that compare without the screen.
enum class Finding { NotCompared, Same, Differs };
Finding stampFinding(CheckedFile file, Stamp stamp, std::string_view found,
                     std::string_view recorded);
Finding sizeFinding(std::int32_t found, std::int32_t expected);

}  // namespace kelmora::checker
