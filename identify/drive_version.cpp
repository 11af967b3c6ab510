// Taking the DOS version from the drive: the check's own drive argument and
// reading of KELMORA.DAT, then the best of the records it would use.
#include "identify/drive_version.h"

#include "checker/check_rules.h"
#include "identify/identification.h"
#include "identify/known_records.h"

namespace kelmora::identify {

std::optional<std::uint16_t> versionFromDrive() {
  DriveFiles files(checker::driveTextOfCommandTail());
  ChoiceTracker tracker(files, false);
  const TableReading table = forEachRecord(
      kTableName, kCheckOpenMode, [&tracker](KnownRecord&& record) { tracker.add(record); });
  if (!table.opened || !tracker.best()) return std::nullopt;
  return checker::versionAnswer(tracker.best()->version);
}

}  // namespace kelmora::identify
