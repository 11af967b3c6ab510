// SPDX-License-Identifier: GPL-3.0-or-later
// Adding a record to a table: the table is read as the check reads it (one
// record a line, ending with the end marker), the place chosen by the
// version's records, and the new table written beside the old one, read back,
// and renamed over it.
#include "recorder/table_addition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "identify/known_records.h"
#include "platform/drives/directory_drive.h"
#include "platform/host/linux_host.h"
#include "runtime/error_trap.h"
#include "runtime/runtime_platform.h"

namespace kelmora::recorder {

namespace {

constexpr int kRefused = 1;
constexpr int kUnusable = 2;

// DOS names match without regard to case, as the check's search matches them.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool samePair(const PlacedRecord& a, const PlacedRecord& b) {
  return sameName(a.sysAName, b.sysAName) && sameName(a.sysBName, b.sysBName);
}

// The table at a host path read through the check's own field reader, on a
// host that serves that file as KELMORA.DAT.
identify::TableReading readTableAt(const std::string& path) {
  platform::Settings settings;
  settings.dataFile = path;
  settings.screen = platform::ScreenMode::Text;
  std::string error;
  const auto host = platform::LinuxHost::create(settings, {}, error);
  if (!host) return {};
  runtime::bindPlatform({&host->screen(), &host->dos()});
  runtime::initRuntime(0);
  identify::TableReading reading =
      identify::readTable(identify::kTableName, identify::kReadOnlyOpenMode);
  std::string unused;
  host->finish(0, unused);
  runtime::bindPlatform({});
  return reading;
}

// The lines of a table, each with its CR LF; none when the bytes do not end
// with a line end.
std::optional<std::vector<std::string>> crLfLines(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    lines.push_back(bytes.substr(start, end + 2 - start));
    start = end + 2;
  }
  return lines;
}

// One record a line, then the end marker and nothing after it.
bool readsAsOneRecordALine(const identify::TableReading& reading,
                           const std::vector<std::string>& lines) {
  return reading.opened && reading.ended && lines.size() == reading.records.size() + 1;
}

std::vector<PlacedRecord> placedRecords(const identify::TableReading& reading) {
  std::vector<PlacedRecord> records;
  for (const identify::KnownRecord& record : reading.records) {
    records.push_back({record.version, record.files[1].name, record.files[2].name});
  }
  return records;
}

// A record as a message names it; its texts shown without control bytes.
std::string titleOf(const identify::KnownRecord& record, std::size_t index) {
  std::ostringstream version;
  version << record.version;
  return shownValue(record.osName) + " (line " + std::to_string(index + 1) + ": version " +
         version.str() + ", " + shownValue(record.files[1].name) + " and " +
         shownValue(record.files[2].name) + ")";
}

// Writes the bytes to a new file beside `target` with its mode and owner; the
// file's path, or empty with `error` set.
std::string writeBeside(const std::string& target, const std::string& bytes,
                        const struct stat& like, std::string& error) {
  std::string path = target + ".XXXXXX";
  const int descriptor = ::mkstemp(path.data());
  if (descriptor < 0) {
    error = "cannot create a file beside " + target + ": " + std::strerror(errno);
    return "";
  }
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t got = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    written = got > 0;
    if (written) done += static_cast<std::size_t>(got);
  }
  if (!written) error = "cannot write beside " + target + ": " + std::strerror(errno);
  // The owner is kept, or nothing is written: the table never changes hands.
  if (written && (::fchown(descriptor, like.st_uid, like.st_gid) != 0 &&
                  (::geteuid() != like.st_uid || ::getegid() != like.st_gid))) {
    error = "cannot keep the owner of " + target + ": " + std::strerror(errno);
    written = false;
  }
  if (written && ::fchmod(descriptor, like.st_mode & 07777) != 0) {
    error = "cannot keep the mode of " + target + ": " + std::strerror(errno);
    written = false;
  }
  if (written && ::fsync(descriptor) != 0) {
    error = "cannot write beside " + target + ": " + std::strerror(errno);
    written = false;
  }
  if (::close(descriptor) != 0 && written) {
    error = "cannot write beside " + target + ": " + std::strerror(errno);
    written = false;
  }
  if (!written) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

AdditionOutcome refusal(int status, std::string error) {
  AdditionOutcome outcome;
  outcome.status = status;
  outcome.error = std::move(error) + "; nothing written";
  return outcome;
}

}  // namespace

Placement placeRecord(const std::vector<PlacedRecord>& table, const PlacedRecord& added) {
  std::size_t first = 0;
  while (first < table.size() && table[first].version != added.version) ++first;
  if (first == table.size()) return {PlacementKind::Top, 0};
  if (samePair(table[first], added)) return {PlacementKind::Replace, first};
  const std::size_t second = first + 1;
  if (second < table.size() && table[second].version == added.version) {
    if (samePair(table[second], added)) return {PlacementKind::Replace, second};
    return {PlacementKind::Refused, first};
  }
  return {PlacementKind::Insert, second};
}

AdditionOutcome addToTable(const std::string& tablePath, const RecordValues& values,
                           const std::string& line) {
  std::error_code failed;
  const std::string target = std::filesystem::canonical(tablePath, failed).string();
  if (failed) return refusal(kUnusable, tablePath + ": " + failed.message());
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return refusal(kUnusable, tablePath + " is not a file");
  }
  // A table without write permission stays as it is, even where its directory
  // would let a new file be renamed over it (for root too, as the host's
  // read-only rule has it).
  if (platform::lacksWritePermission(status)) {
    return refusal(kUnusable, tablePath + " is not writable");
  }
  std::string bytes;
  {
    std::ifstream in(target, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in) return refusal(kUnusable, "cannot read " + tablePath);
    bytes = content.str();
  }
  const std::optional<std::vector<std::string>> lines = crLfLines(bytes);
  const identify::TableReading reading = readTableAt(target);
  if (!lines || !readsAsOneRecordALine(reading, *lines)) {
    return refusal(kUnusable, tablePath +
                                  " does not read as a table of one record a line, each ended by "
                                  "CR LF, the end marker last");
  }

  const PlacedRecord added{
      std::strtod(versionField(values.majorVersion, values.minorVersion).c_str(), nullptr),
      values.sysAName, values.sysBName};
  const Placement placement = placeRecord(placedRecords(reading), added);
  std::vector<std::string> newLines = *lines;
  std::string notice;
  switch (placement.kind) {
    case PlacementKind::Refused:
      return refusal(kRefused,
                     tablePath +
                         ": the two records the check uses for this version are other "
                         "builds': " +
                         titleOf(reading.records[placement.index], placement.index) + " and " +
                         titleOf(reading.records[placement.index + 1], placement.index + 1));
    case PlacementKind::Top:
      newLines.insert(newLines.begin(), line);
      notice = "added at the top of " + tablePath +
               ", line 1: the table had no record of this "
               "version";
      break;
    case PlacementKind::Replace:
      notice = "replaced " + titleOf(reading.records[placement.index], placement.index) + " in " +
               tablePath;
      newLines[placement.index] = line;
      break;
    case PlacementKind::Insert:
      newLines.insert(newLines.begin() + static_cast<long>(placement.index), line);
      notice = "added to " + tablePath + " as line " + std::to_string(placement.index + 1) +
               ", right after " +
               titleOf(reading.records[placement.index - 1], placement.index - 1) +
               ", as its fallback for drives with the other system files";
      break;
  }
  std::string newBytes;
  for (const std::string& text : newLines) newBytes += text;

  std::string error;
  const std::string written = writeBeside(target, newBytes, status, error);
  if (written.empty()) return refusal(kUnusable, error);
  // The new table must read back as the check reads it, the record in its place.
  const identify::TableReading check = readTableAt(written);
  const std::optional<std::vector<std::string>> checkLines = crLfLines(newBytes);
  const std::size_t at = placement.kind == PlacementKind::Top ? 0 : placement.index;
  if (!checkLines || !readsAsOneRecordALine(check, *checkLines) ||
      check.records[at].version != added.version ||
      !sameName(check.records[at].files[1].name, added.sysAName)) {
    ::unlink(written.c_str());
    return refusal(kUnusable, "the new table does not read back as the check reads it");
  }
  const std::string backup = writeBeside(target, bytes, status, error);
  if (backup.empty() || ::rename(backup.c_str(), (target + ".bak").c_str()) != 0) {
    if (!backup.empty()) ::unlink(backup.c_str());
    ::unlink(written.c_str());
    return refusal(kUnusable,
                   error.empty() ? "cannot keep the previous table as " + target + ".bak" : error);
  }
  if (::rename(written.c_str(), target.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(written.c_str());
    return refusal(kUnusable, "cannot replace " + tablePath + ": " + reason);
  }
  AdditionOutcome outcome;
  outcome.notice = notice + "; the previous table is kept as " + target + ".bak";
  return outcome;
}

}  // namespace kelmora::recorder
