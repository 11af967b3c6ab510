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
  const TableReading table = readTable(kTableName, kCheckOpenMode);
  if (!table.opened) return std::nullopt;
  DriveFiles files(driveText);
  const std::optional<CheckChoice> choice = bestChoice(table.records, files);
  if (!choice) return std::nullopt;
  return versionAnswer(choice->version);
}

}  // namespace kelmora::identify
