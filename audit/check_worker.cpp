// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's child: the host built for the one drive, identification, the
// version taken from the drive and the check, each as kelmora runs them; its
// record sent back field by field, each length first.
#include "audit/check_worker.h"

#include <cstring>
#include <optional>
#include <utility>

#include "audit/worker_process.h"
#include "checker/check_rules.h"
#include "checker/checker.h"
#include "checker/outcome.h"
#include "identify/drive_version.h"
#include "identify/identification.h"
#include "identify/known_records.h"
#include "identify/report.h"
#include "platform/host/linux_host.h"
#include "platform/screen/screen_grid.h"
#include "runtime/dos_services.h"
#include "runtime/error_trap.h"
#include "runtime/heap.h"
#include "runtime/runtime_platform.h"
#include "runtime/text_value.h"

namespace kelmora::audit {

namespace {

constexpr const char* kDriveText = "A:";
constexpr std::array<const char*, 3> kRoles = {"COMMAND.COM", "system file A", "system file B"};

// The record in bytes: numbers as four bytes, low first; texts and lists
// with their length before them.
class WireWriter {
 public:
  void number(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes_ += static_cast<char>((value >> shift) & 0xFF);
  }
  void text(const std::string& value) {
    number(static_cast<std::uint32_t>(value.size()));
    bytes_ += value;
  }
  void texts(const std::vector<std::string>& values) {
    number(static_cast<std::uint32_t>(values.size()));
    for (const std::string& value : values) text(value);
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads what WireWriter wrote; once anything is missing, every later read
// gives zero and ok() is false.
class WireReader {
 public:
  explicit WireReader(const std::string& bytes) : bytes_(bytes) {}
  std::uint32_t number() {
    if (!has(4)) return 0;
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_++])) << shift;
    }
    return value;
  }
  std::string text() {
    const std::uint32_t length = number();
    if (!has(length)) return "";
    std::string value = bytes_.substr(at_, length);
    at_ += length;
    return value;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> values;
    const std::uint32_t count = number();
    for (std::uint32_t i = 0; i < count && ok_; ++i) values.push_back(text());
    return values;
  }
  bool ok() const { return ok_ && at_ == bytes_.size(); }

 private:
  bool has(std::size_t count) {
    if (ok_ && bytes_.size() - at_ >= count) return true;
    ok_ = false;
    return false;
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

std::string encode(const CheckRun& run) {
  WireWriter wire;
  wire.number(static_cast<std::uint32_t>(run.outcome));
  wire.number(static_cast<std::uint32_t>(run.screen.size()));
  for (const std::uint16_t cell : run.screen) wire.number(cell);
  wire.number(static_cast<std::uint32_t>(run.build.kind));
  wire.text(run.build.source);
  wire.text(run.build.title);
  wire.texts(run.build.differences);
  for (const SystemFile& file : run.files) {
    wire.number(file.found ? 1 : 0);
    wire.text(file.name);
    wire.number(file.size);
    wire.text(file.date);
    wire.text(file.time);
    wire.text(file.attributes);
  }
  wire.texts(run.notes);
  return wire.take();
}

constexpr std::size_t kScreenCells = platform::ScreenGrid::kRows * platform::ScreenGrid::kColumns;

std::optional<CheckRun> decode(const std::string& bytes) {
  WireReader wire(bytes);
  CheckRun run;
  const std::uint32_t outcome = wire.number();
  if (outcome > static_cast<std::uint32_t>(CheckOutcome::Error)) return std::nullopt;
  run.outcome = static_cast<CheckOutcome>(outcome);
  const std::uint32_t cells = wire.number();
  if (cells != 0 && cells != kScreenCells) return std::nullopt;
  for (std::uint32_t i = 0; i < cells; ++i) {
    run.screen.push_back(static_cast<std::uint16_t>(wire.number()));
  }
  const std::uint32_t kind = wire.number();
  if (kind > static_cast<std::uint32_t>(BuildKind::Unknown)) return std::nullopt;
  run.build.kind = static_cast<BuildKind>(kind);
  run.build.source = wire.text();
  run.build.title = wire.text();
  run.build.differences = wire.texts();
  for (std::size_t i = 0; i < run.files.size(); ++i) {
    SystemFile& file = run.files[i];
    file.role = kRoles[i];
    file.found = wire.number() != 0;
    file.name = wire.text();
    file.size = wire.number();
    file.date = wire.text();
    file.time = wire.text();
    file.attributes = wire.text();
  }
  run.notes = wire.texts();
  if (!wire.ok()) return std::nullopt;
  return run;
}

// How the check ended, as its own routine recorded it.
CheckOutcome outcomeOf(const checker::CheckProgress& progress, int status) {
  if (status != 0) return CheckOutcome::Error;
  switch (progress.end) {
    case checker::CheckEnd::AllClear:
      return progress.warningShown ? CheckOutcome::Warning : CheckOutcome::AllClear;
    case checker::CheckEnd::Danger:
      return CheckOutcome::Danger;
    case checker::CheckEnd::NoSystemFiles:
      return CheckOutcome::NoSystemFiles;
    case checker::CheckEnd::NotChecked:
    case checker::CheckEnd::Unfinished:
      return CheckOutcome::NotChecked;
  }
  return CheckOutcome::NotChecked;
}

// The attribute letters read-only, hidden, system and archive, "-" for each clear.
std::string attributeLetters(std::uint8_t attributes) {
  std::string letters = "----";
  const std::pair<std::uint8_t, char> bits[] = {{0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x20, 'A'}};
  for (std::size_t i = 0; i < 4; ++i) {
    if ((attributes & bits[i].first) != 0) letters[i] = bits[i].second;
  }
  return letters;
}

// A file in the root, found as the check's search finds it.
SystemFile lookUp(const char* role, const std::string& name) {
  SystemFile file;
  file.role = role;
  runtime::TextVar drive, fileName, found, stamp;
  runtime::textAssignCopy(drive, kDriveText, std::strlen(kDriveText));
  runtime::textAssignCopy(fileName, name.data(), name.size());
  runtime::textAssign(found, checker::findCheckedFile(checker::systemFilePath(drive, fileName)));
  if (checker::nothingFound(found)) return file;
  file.found = true;
  file.name = found.view();
  const runtime::FoundFile& entry = runtime::foundFile();
  file.size = entry.size();
  runtime::textAssign(stamp, runtime::dateText(entry.date()));
  file.date = stamp.view();
  runtime::textAssign(stamp, runtime::timeText(entry.time()));
  file.time = stamp.view();
  file.attributes = attributeLetters(entry.attribute());
  return file;
}

// The build identification names: the first full match, else the nearest
// record with what differs; and the record whose file names are looked up.
const identify::ListedRecord* takeBuild(const identify::DriveReport& report, Build& build) {
  const bool matched = !report.matches.empty();
  const std::vector<identify::ListedRecord>& listed = matched ? report.matches : report.nearest;
  if (listed.empty()) return nullptr;
  const identify::ListedRecord& first = listed.front();
  build.kind = matched ? BuildKind::Match : BuildKind::Nearest;
  build.source = first.source == identify::Source::Table ? "table" : "catalogue";
  build.title = identify::recordTitleOf(*first.record);
  if (!matched) build.differences = identify::differenceLines(first);
  return &first;
}

// The names of system files A and B: the build's, else the first pair of
// the two kinds whose file A is there.
std::array<std::string, 2> systemFileNames(const identify::ListedRecord* record) {
  if (record != nullptr) return {record->record->files[1].name, record->record->files[2].name};
  for (const identify::SystemPair& pair : identify::kKnownPairs) {
    if (lookUp(kRoles[1], pair.sysAName).found) return {pair.sysAName, pair.sysBName};
  }
  return {identify::kKnownPairs[0].sysAName, identify::kKnownPairs[0].sysBName};
}

void identifyOnDrive(CheckRun& run) {
  runtime::initRuntime(0);
  identify::Tables tables;
  tables.table = identify::readTable(identify::kTableName, identify::kReadOnlyOpenMode);
  tables.catalogue = identify::readTable(identify::kCatalogueName, identify::kReadOnlyOpenMode);
  const identify::DriveReport report = identify::identifyDrive(tables, kDriveText);
  const identify::ListedRecord* record = takeBuild(report, run.build);
  const std::array<std::string, 2> names = systemFileNames(record);
  run.files = {lookUp(kRoles[0], "COMMAND.COM"), lookUp(kRoles[1], names[0]),
               lookUp(kRoles[2], names[1])};
}

std::vector<std::uint16_t> screenCells(const platform::ScreenGrid& grid) {
  std::vector<std::uint16_t> cells;
  cells.reserve(kScreenCells);
  for (int row = 0; row < platform::ScreenGrid::kRows; ++row) {
    for (int column = 0; column < platform::ScreenGrid::kColumns; ++column) {
      const platform::Cell& cell = grid.at(row, column);
      cells.push_back(static_cast<std::uint16_t>(cell.character | cell.attribute << 8));
    }
  }
  return cells;
}

// The child's whole work, as kelmora's main does it for `kelmora PATH`.
std::string checkInChild(const std::string& setting, const AuditSettings& settings) {
  platform::Settings host = settings.host;
  host.drives = {};
  host.drives[0] = setting;
  host.screen = platform::ScreenMode::Text;
  host.status = platform::StatusMode::Dos;
  host.versionFromDrive = true;
  CheckRun run;
  std::string error;
  const std::unique_ptr<platform::LinuxHost> linuxHost =
      platform::LinuxHost::create(host, {kDriveText}, error);
  if (!linuxHost) {
    run.notes.push_back("the drive cannot be opened for the check: " + error);
    return encode(run);
  }
  runtime::bindPlatform({&linuxHost->screen(), &linuxHost->dos()});
  identifyOnDrive(run);
  if (!identify::applyVersionFromDrive(*linuxHost)) {
    run.notes.push_back("the DOS version could not be taken from the drive; 3.30 is assumed");
  }
  checker::CheckProgress progress;
  int status = 0;
  try {
    checker::runChecker(progress);
  } catch (const platform::ProcessExit& exit) {
    status = exit.status;
  }
  run.outcome = outcomeOf(progress, status);
  // A data disk is no build at all: the nearest record means nothing there.
  if (isDataDisk(run.outcome, run.build)) run.build = Build{};
  run.screen = screenCells(linuxHost->screen().grid());
  for (const std::string& line : linuxHost->foldedNames()) run.notes.push_back(line);
  return encode(run);
}

// The check of one drive in a kept child, from a state as at a program's
// start: a new runtime heap, and the platform unbound after it, so that
// nothing of one check reaches the next (the runtime sets up the rest).
std::string checkInKeptChild(const std::string& setting, const AuditSettings& settings) {
  runtime::HeapScope heap(runtime::Heap::kProgramCapacity);
  std::string record = checkInChild(setting, settings);
  runtime::bindPlatform({nullptr, nullptr});
  return record;
}

CheckRun runOf(const WorkerEnd& end) {
  std::optional<CheckRun> run;
  if (end.finished) run = decode(end.bytes);
  if (run) return *run;
  CheckRun failed;
  for (std::size_t i = 0; i < failed.files.size(); ++i) failed.files[i].role = kRoles[i];
  failed.notes.push_back(end.finished ? "the check's worker gave back a record that cannot be read"
                                      : "the check did not finish: " + end.failure);
  return failed;
}

}  // namespace

CheckRun runCheck(const std::string& setting, const AuditSettings& settings) {
  return runOf(runInWorker([&] { return checkInChild(setting, settings); }, settings.checkSeconds));
}

CheckService::CheckService(const AuditSettings& settings)
    : settings_(settings), session_([this](const std::string& setting) {
        return checkInKeptChild(setting, settings_);
      }) {}

CheckRun CheckService::check(const std::string& setting) {
  return runOf(session_.run(setting, settings_.checkSeconds));
}

}  // namespace kelmora::audit
