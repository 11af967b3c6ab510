// SPDX-License-Identifier: GPL-3.0-or-later
// The check's rules, each the one statement or test the checker's routine
// makes, so that every other reader of the table and the drive agrees with it.
#include "checker/check_rules.h"

#include <cmath>

#include "runtime/dos_services.h"
#include "runtime/field_reader.h"
#include "runtime/number_conversion.h"
#include "runtime/record_scan.h"

namespace kelmora::checker {

using namespace runtime;

TextValue upperCommandTail() { return textUpper(commandTail()); }

bool longEnoughForADrive(const TextVar& argument) { return textLength(argument) >= 2; }

bool amongAcceptedDrives(const TextVar& argument) {
  return textSearch(textConcatList({kJoinTextChar}, {argument, '~'}), kAcceptedDrives, 1) >= 1;
}

std::string driveTextOfCommandTail() {
  TextVar argument;
  textAssign(argument, upperCommandTail());
  if (!longEnoughForADrive(argument) || !amongAcceptedDrives(argument)) return "";
  return std::string(argument.view());
}

double versionOfAnswer(std::uint16_t ax) {
  return textToReal(
      textConcatList({kJoinTextCharText}, {intToText(lowByte(ax)), '.', intToText(highByte(ax))}));
}

std::optional<std::uint16_t> versionAnswer(double version) {
  if (!(version >= 0 && version < 256)) return std::nullopt;
  const auto major = static_cast<std::uint16_t>(version);
  const double fraction = version - major;
  // Only the minor whose digits come nearest the fraction can build the
  // version, one candidate for each number of minor digits.
  const auto nearest = [fraction](double scale) { return std::lround(fraction * scale); };
  const long tenths = nearest(10);
  const long hundredths = nearest(100);
  const long thousandths = nearest(1000);
  const long candidates[] = {
      tenths >= 1 && tenths <= 9 ? tenths * 10 : -1,  // "3.30" before "3.3"
      tenths <= 9 ? tenths : -1,
      hundredths >= 10 && hundredths <= 99 ? hundredths : -1,
      thousandths >= 100 ? thousandths : -1,
  };
  for (const long minor : candidates) {
    if (minor < 0 || minor > 255) continue;
    const auto ax = static_cast<std::uint16_t>(major | (minor << 8));
    if (versionOfAnswer(ax) == version) return ax;
  }
  return std::nullopt;
}

bool isEndMarker(double version) { return version == kEndMarkerVersion; }

bool selectsRecord(double systemVersion, double recordVersion) {
  return recordVersion == systemVersion;
}

void readReferenceRecord(std::int16_t fileNumber, ReferenceRecord& r) {
  fileInputList<kRecordCodes>(fileNumber, r.osName, r.version, r.shellSize, r.shellDate,
                              r.shellTime, r.sysASize, r.sysADate, r.sysATime, r.sysBSize,
                              r.sysBDate, r.sysBTime, r.totalSize, r.sysAName, r.sysBName);
}

// The records a scan stops on: the running version's (selectsRecord is
// exact equality) and the end marker.
void scanReferenceRecord(std::int16_t fileNumber, ReferenceRecord& r, double systemVersion) {
  fileInputListWhereKey<kRecordCodes, kVersionField>(
      fileNumber, {systemVersion, kEndMarkerVersion}, r.osName, r.version, r.shellSize, r.shellDate,
      r.shellTime, r.sysASize, r.sysADate, r.sysATime, r.sysBSize, r.sysBDate, r.sysBTime,
      r.totalSize, r.sysAName, r.sysBName);
}

TextValue findCheckedFile(TextValue path) { return findFile(path, kEveryAttribute); }

TextValue shellPath(TextValue driveText) {
  static constexpr TextConstant kCommandPath("\\COMMAND.COM");
  return textConcat(driveText, kCommandPath);
}

TextValue systemFilePath(TextValue driveText, TextValue name) {
  return textConcatList({kJoinTextCharText}, {driveText, '\\', name});
}

bool nothingFound(const TextVar& foundName) { return textLength(foundName) == 0; }

bool RecordUseTracker::firstOfReportableVersion(double version) {
  // Most records of a large table repeat the version of the record before,
  // which is seen already: that needs no look in the set.
  if (version == previousVersion_) return false;
  previousVersion_ = version;
  if (isEndMarker(version) || std::isnan(version) || !seen_.insert(version).second) return false;
  return versionAnswer(version).has_value();
}

namespace {

// Whether a placeholder skips the comparison: date, then time, per file.
constexpr bool kPlaceholderSkips[3][2] = {{false, true}, {true, true}, {false, false}};

}  // namespace

bool placeholderSkips(CheckedFile file, Stamp stamp) {
  return kPlaceholderSkips[static_cast<int>(file)][static_cast<int>(stamp)];
}

bool isPlaceholder(Stamp stamp, std::string_view recorded) {
  return recorded == (stamp == Stamp::Date ? kNoDate : kNoTime);
}

bool stampChanged(std::string_view found, std::string_view recorded) { return found != recorded; }

bool sizeWrong(std::int32_t found, std::int32_t expected) { return found != expected; }

std::int32_t totalOfSizes(std::int32_t shell, std::int32_t sysA, std::int32_t sysB) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(shell) +
                                   static_cast<std::uint32_t>(sysA) +
                                   static_cast<std::uint32_t>(sysB));
}

Finding stampFinding(CheckedFile file, Stamp stamp, std::string_view found,
                     std::string_view recorded) {
  if (placeholderSkips(file, stamp) && isPlaceholder(stamp, recorded)) return Finding::NotCompared;
  return stampChanged(found, recorded) ? Finding::Differs : Finding::Same;
}

Finding sizeFinding(std::int32_t found, std::int32_t expected) {
  return sizeWrong(found, expected) ? Finding::Differs : Finding::Same;
}

}  // namespace kelmora::checker
