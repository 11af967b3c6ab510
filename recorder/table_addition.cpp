// SPDX-License-Identifier: GPL-3.0-or-later
// Adding a record to a table: under the table's lock, the table is read as
// the check reads it (one record a line, ending with the end marker), the
// place chosen by the version's records, and the new table copied through
// beside the old one with the record in its place, read back, and renamed
// over it.
#include "recorder/table_addition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "identify/known_records.h"
#include "platform/drives/directory_drive.h"
#include "platform/host/linux_host.h"
#include "platform/host_descriptor.h"
#include "recorder/table_file.h"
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
// host that serves that file as KELMORA.DAT; each record before the end
// marker is handed to `visit` as it is read, and none is kept.
identify::TableReading readTableAt(const std::string& path,
                                   const std::function<void(identify::KnownRecord&&)>& visit) {
  platform::Settings settings;
  settings.dataFile = path;
  settings.screen = platform::ScreenMode::Text;
  std::string error;
  const auto host = platform::LinuxHost::create(settings, {}, error);
  if (!host) return {};
  runtime::bindPlatform({&host->screen(), &host->dos()});
  runtime::initRuntime(0);
  // A record is handed on once the next one is read: the last one read is
  // the end marker when the reading ends, and a table that does not end is
  // refused whatever it holds.
  std::optional<identify::KnownRecord> held;
  const identify::TableReading reading =
      identify::forEachRecordView(identify::kTableName, identify::kReadOnlyOpenMode,
                                  [&](const checker::ReferenceRecordView& view, double) {
                                    if (held) visit(std::move(*held));
                                    held = identify::knownRecordOf(view);
                                  });
  std::string unused;
  host->finish(0, unused);
  runtime::bindPlatform({});
  return reading;
}

std::string reason() { return std::strerror(errno); }

// How a table's bytes divide into lines, each ended by CR LF, and where two
// neighbouring lines start.
struct LineScan {
  bool read = false;
  std::uint64_t size = 0;
  std::uint64_t lines = 0;                // CR LF pairs
  bool endsWithLineEnd = false;           // the last two bytes are CR LF
  std::array<std::uint64_t, 2> starts{};  // of lines `from` and `from + 1`; else the size
};

constexpr std::size_t kBlockBytes = 64 * 1024;

LineScan scanLines(int fd, std::uint64_t from) {
  LineScan scan;
  std::array<std::optional<std::uint64_t>, 2> starts;
  const auto lineStarts = [&](std::uint64_t line, std::uint64_t at) {
    if (line == from) starts[0] = at;
    if (line == from + 1) starts[1] = at;
  };
  lineStarts(0, 0);
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  bool carriageReturn = false;  // the byte before the block's first
  std::uint64_t lastLineEnd = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, block.get(), kBlockBytes, static_cast<off_t>(scan.size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return scan;
    if (got == 0) break;
    const char* const begin = block.get();
    const char* const end = begin + got;
    for (const char* at = begin;
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))));
         ++at) {
      if (at > begin ? at[-1] != '\r' : !carriageReturn) continue;
      lastLineEnd = scan.size + static_cast<std::uint64_t>(at - begin) + 1;
      lineStarts(++scan.lines, lastLineEnd);
    }
    carriageReturn = end[-1] == '\r';
    scan.size += static_cast<std::uint64_t>(got);
  }
  scan.read = true;
  scan.endsWithLineEnd = scan.lines > 0 && lastLineEnd == scan.size;
  scan.starts = {starts[0].value_or(scan.size), starts[1].value_or(scan.size)};
  return scan;
}

// Copies the bytes from `begin` up to `end` of the file to the new one.
bool copyRange(int fd, std::uint64_t begin, std::uint64_t end, PendingFile& into) {
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  while (begin < end) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, kBlockBytes));
    const ssize_t got = ::pread(fd, block.get(), wanted, static_cast<off_t>(begin));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the file shrank under the lock
      return false;
    }
    if (!into.write(block.get(), static_cast<std::size_t>(got))) return false;
    begin += static_cast<std::uint64_t>(got);
  }
  return true;
}

// One record a line, then the end marker and nothing after it.
bool readsAsOneRecordALine(const identify::TableReading& reading, std::size_t records,
                           const LineScan& lines) {
  return reading.opened && reading.ended && lines.read && lines.endsWithLineEnd &&
         lines.lines == records + 1;
}

PlacedRecord placedRecord(const identify::KnownRecord& record) {
  return {record.version, record.files[1].name, record.files[2].name};
}

// A record as a message names it; its texts shown without control bytes.
std::string titleOf(const identify::KnownRecord& record, std::size_t index) {
  std::ostringstream version;
  version << record.version;
  return shownValue(record.osName) + " (line " + std::to_string(index + 1) + ": version " +
         version.str() + ", " + shownValue(record.files[1].name) + " and " +
         shownValue(record.files[2].name) + ")";
}

AdditionOutcome refusal(int status, std::string error) {
  AdditionOutcome outcome;
  outcome.status = status;
  outcome.error = std::move(error) + "; nothing written";
  return outcome;
}

}  // namespace

bool RecordPlacer::take(const PlacedRecord& record) {
  const std::size_t index = taken_++;
  if (!first_) {
    if (record.version != added_.version) return false;
    first_ = index;
    firstRecord_ = record;
    return true;
  }
  if (index != *first_ + 1) return false;
  nextRecord_ = record;
  return true;
}

Placement RecordPlacer::placement() const {
  if (!first_) return {PlacementKind::Top, 0};
  if (samePair(*firstRecord_, added_)) return {PlacementKind::Replace, *first_};
  const std::size_t second = *first_ + 1;
  if (nextRecord_ && nextRecord_->version == added_.version) {
    if (samePair(*nextRecord_, added_)) return {PlacementKind::Replace, second};
    return {PlacementKind::Refused, *first_};
  }
  return {PlacementKind::Insert, second};
}

Placement placeRecord(const std::vector<PlacedRecord>& table, const PlacedRecord& added) {
  RecordPlacer placer(added);
  for (const PlacedRecord& record : table) placer.take(record);
  return placer.placement();
}

AdditionOutcome addToTable(const std::string& tablePath, const RecordValues& values,
                           const std::string& line, const AdditionSeams& seams) {
  const auto reach = [&seams](AdditionStep step) {
    if (seams.reached) seams.reached(step);
  };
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
  std::string error;
  const std::unique_ptr<TableLock> lock = TableLock::take(target, status.st_mode, error);
  if (!lock) return refusal(kUnusable, error);
  // A run killed between naming a file and renaming it left this; no run
  // that holds the lock is writing it.
  ::unlink(pendingName(target).c_str());
  reach(AdditionStep::Locked);

  // The table as it is now: another run may have replaced it while this one
  // waited for the lock.
  const platform::HostDescriptor table(
      ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!table.valid() || ::fstat(table.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return refusal(kUnusable, tablePath + " is not a file");
  }
  if (platform::lacksWritePermission(status)) {
    return refusal(kUnusable, tablePath + " is not writable");
  }
  const PlacedRecord added{
      std::strtod(versionField(values.majorVersion, values.minorVersion).c_str(), nullptr),
      values.sysAName, values.sysBName};
  RecordPlacer placer(added);
  std::map<std::size_t, identify::KnownRecord> named;  // the records a message may name
  std::size_t records = 0;
  const identify::TableReading reading = readTableAt("/proc/self/fd/" + std::to_string(table.get()),
                                                     [&](identify::KnownRecord&& record) {
                                                       if (placer.take(placedRecord(record)))
                                                         named.emplace(records, std::move(record));
                                                       ++records;
                                                     });
  const Placement placement = placer.placement();
  const std::size_t at = placement.kind == PlacementKind::Top ? 0 : placement.index;
  const LineScan lines = scanLines(table.get(), at);
  if (!readsAsOneRecordALine(reading, records, lines)) {
    return refusal(kUnusable, tablePath +
                                  " does not read as a table of one record a line, each ended by "
                                  "CR LF, the end marker last");
  }
  reach(AdditionStep::Read);

  std::string notice;
  switch (placement.kind) {
    case PlacementKind::Refused:
      return refusal(kRefused, tablePath +
                                   ": the two records the check uses for this version are other "
                                   "builds': " +
                                   titleOf(named.at(placement.index), placement.index) + " and " +
                                   titleOf(named.at(placement.index + 1), placement.index + 1));
    case PlacementKind::Top:
      notice = "added at the top of " + tablePath +
               ", line 1: the table had no record of this "
               "version";
      break;
    case PlacementKind::Replace:
      notice =
          "replaced " + titleOf(named.at(placement.index), placement.index) + " in " + tablePath;
      break;
    case PlacementKind::Insert:
      notice = "added to " + tablePath + " as line " + std::to_string(placement.index + 1) +
               ", right after " + titleOf(named.at(placement.index - 1), placement.index - 1) +
               ", as its fallback for drives with the other system files";
      break;
  }

  // The copy of the table read becomes TABLE.bak first, so that TABLE.new is
  // free for the new table wherever it has to be written under that name.
  const std::unique_ptr<PendingFile> backup =
      PendingFile::create(target, seams.unnamedFilesRefused, error);
  if (!backup) return refusal(kUnusable, error);
  if (!copyRange(table.get(), 0, lines.size, *backup)) {
    return refusal(kUnusable, "cannot write beside " + target + ": " + reason());
  }
  if (!backup->finish(status, error)) return refusal(kUnusable, error);
  reach(AdditionStep::BackupWritten);
  if (!backup->placeAs(target + ".bak", [&] { reach(AdditionStep::BackupNamed); })) {
    return refusal(kUnusable, "cannot keep the previous table as " + target + ".bak: " + reason());
  }

  const std::unique_ptr<PendingFile> fresh =
      PendingFile::create(target, seams.unnamedFilesRefused, error);
  if (!fresh) return refusal(kUnusable, error);
  const std::uint64_t rest =
      placement.kind == PlacementKind::Replace ? lines.starts[1] : lines.starts[0];
  if (!copyRange(table.get(), 0, lines.starts[0], *fresh) ||
      !fresh->write(line.data(), line.size()) ||
      !copyRange(table.get(), rest, lines.size, *fresh)) {
    return refusal(kUnusable, "cannot write beside " + target + ": " + reason());
  }
  if (!fresh->finish(status, error)) return refusal(kUnusable, error);
  // The new table must read back as the check reads it, the record in its place.
  std::size_t freshRecords = 0;
  bool inPlace = false;
  const identify::TableReading check =
      readTableAt(fresh->reopenPath(), [&](identify::KnownRecord&& record) {
        if (freshRecords++ == at) {
          inPlace =
              record.version == added.version && sameName(record.files[1].name, added.sysAName);
        }
      });
  if (!readsAsOneRecordALine(check, freshRecords, scanLines(fresh->fd(), 0)) || !inPlace) {
    return refusal(kUnusable, "the new table does not read back as the check reads it");
  }
  reach(AdditionStep::NewWritten);
  if (!fresh->placeAs(target, [&] { reach(AdditionStep::NewNamed); })) {
    return refusal(kUnusable, "cannot replace " + tablePath + ": " + reason());
  }
  reach(AdditionStep::Replaced);
  AdditionOutcome outcome;
  outcome.notice = notice + "; the previous table is kept as " + target + ".bak";
  return outcome;
}

}  // namespace kelmora::recorder
