// Taking the DOS version from the drive: the check's reading of its command
// tail and of KELMORA.DAT, then the best of the records it would use.
#include "identify/drive_version.h"

#include "identify/identification.h"
#include "identify/known_records.h"
#include "runtime/dos_services.h"
#include "runtime/text_value.h"

namespace kelmora::identify {

namespace {

constexpr runtime::TextConstant kAcceptedDrives("A:~B:~C:~D:~E:~F:~");

}  // namespace

std::string driveTextOfCommandTail() {
  runtime::TextVar argument;
  runtime::textAssign(argument, runtime::textUpper(runtime::commandTail()));
  if (runtime::textLength(argument) < 2) return "";
  if (runtime::textSearch(runtime::textConcatList({11}, {argument, '~'}), kAcceptedDrives, 1) < 1) {
    return "";
  }
  return std::string(argument.view());
}

std::optional<std::uint16_t> versionFromDrive() {
  const std::string driveText = driveTextOfCommandTail();
  DriveFiles files(driveText);
  ChoiceTracker tracker(files, false);
  const TableReading table = forEachRecord(
      kTableName, kCheckOpenMode, [&tracker](KnownRecord&& record) { tracker.add(record); });
  if (!table.opened || !tracker.best()) return std::nullopt;
  return versionAnswer(tracker.best()->version);
}

}  // namespace kelmora::identify
