// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline command: the target resolved as the host resolves drives, the
// volume the check's drive takes, the system files by the record's rule.
#include "recorder/baseline_command.h"

#include <algorithm>
#include <vector>

#include "content/baseline.h"
#include "content/volume.h"
#include "recorder/recorder.h"

namespace kelmora::recorder {

namespace {

// Turns a target into a baseline text, a notice and an exit status. The target becomes a host
// path, the path is opened as volumes, and the one the check would use is read for COMMAND.COM and
// a pair of system files. A failure before a volume is chosen returns kError with no text; a
// shortfall after that still returns the text, with kIncomplete.
constexpr int kIncomplete = 1;
constexpr int kError = 2;

// The host setting a target names: a letter's KELMORA_DRIVE_ setting (the
// current drive without one is the current directory), or the path itself.
std::string settingOf(const std::string& target, const platform::Settings& settings,
                      std::string& error) {
  // Told by shape alone; the letter must already be a capital within the drives array, as 'C'
  // gives index 2.
  const bool letter = target.size() == 2 && target[1] == ':';
  if (!target.empty() && !letter) return target;
  const char drive = target.empty() ? settings.defaultDrive : target[0];
  const std::string& setting = settings.drives[static_cast<std::size_t>(drive - 'A')];
  if (!setting.empty()) return setting;
  // With C current and unset, both an empty target and "C:" give the current directory, while an
  // unset "B:" is an error.
  if (drive == settings.defaultDrive) return ".";
  error = "drive " + target + " is not set up: KELMORA_DRIVE_" + drive +
          " names no directory or disk image";
  // Empty means failure to the caller; the successful returns above are never empty.
  return "";
}

bool inRoot(const std::vector<platform::DirectoryEntry>& root, const std::string& name) {
  return std::any_of(root.begin(), root.end(),
                     [&](const platform::DirectoryEntry& e) { return e.name == name; });
}

}  // namespace

BaselineOutcome takeBaselineOf(const std::string& target, const std::string& sysA,
                               const std::string& sysB, const platform::Settings& settings) {
  BaselineOutcome outcome;
  std::string error;
  const std::string setting = settingOf(target, settings, error);
  if (setting.empty()) return {kError, "", error};
  content::VolumesOpening opening = content::openVolumes(setting, settings.unpackLimit);
  if (opening.volumes.empty()) return {kError, "", platform::shownReason(opening.error, setting)};
  if (!opening.checked) {
    return {
        kError, "",
        platform::shownValue(setting) + " has no FAT partition the check takes; name one with @N"};
  }
  content::Volume& volume = *opening.volumes[*opening.checked];
  std::vector<std::string> names = {"COMMAND.COM"};
  // Names given are taken without a look at the root, so an absent one shows up as a missing item
  // in the baseline.
  if (!sysA.empty()) {
    names.insert(names.end(), {sysA, sysB});
  } else if (const auto root = volume.rootEntries()) {
    // Both halves must be present, so IBMBIO.COM beside IO.SYS is no match; the first full pair in
    // table order wins.
    for (const SystemPair& pair : kKnownPairs) {
      if (inRoot(*root, pair.sysAName) && inRoot(*root, pair.sysBName)) {
        names.insert(names.end(), {pair.sysAName, pair.sysBName});
        break;
      }
    }
    // Still just COMMAND.COM, so no pair matched. A root that could not be listed does not come
    // here and gets no such notice.
    if (names.size() == 1) {
      outcome.notice =
          "neither IBMBIO.COM with IBMDOS.COM nor IO.SYS with MSDOS.SYS is in the root; the "
          "baseline holds no system file but COMMAND.COM (name them with --sys-a and --sys-b)";
      outcome.status = kIncomplete;
    }
  }
  const content::Baseline baseline = content::takeBaseline(volume, names);
  outcome.out = content::baselineText(baseline, volume.driveSetting());
  // The BootBpb entry is exempt: its state never makes the baseline incomplete.
  const bool whole =
      std::all_of(baseline.entries.begin(), baseline.entries.end(), [](const auto& entry) {
        return entry.state == content::BaselineItemState::Present ||
               entry.kind == content::BaselineItemKind::BootBpb;
      });
  if (!whole) {
    outcome.status = kIncomplete;
    // The notice about the missing pair says more, so it is kept when items are missing too.
    if (outcome.notice.empty()) {
      outcome.notice = "the baseline says of some items that they are missing or cannot be read";
    }
  }
  return outcome;
}

}  // namespace kelmora::recorder
