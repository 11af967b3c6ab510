// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS version taken from the drive the check is about to look at: of the
// records the check would use there and the catalogue's builds, the one that
// fits the drive's files best, and the version that leads the check to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "identify/identification.h"
#include "identify/known_records.h"
#include "platform/host/linux_host.h"

namespace kelmora::identify {

// Where the chosen record comes from, in the order that breaks a tie of fit.
enum class CandidateKind { FirstRecord, Fallback, CatalogueBuild };

struct DriveVersion {
  // Function 30h's answer (AL major, AH minor); none when the table cannot
  // be opened or no record matches a size.
  std::optional<std::uint16_t> answer;
  CandidateKind kind = CandidateKind::FirstRecord;
  KnownRecord record;
  Comparison comparison;
  // For a catalogue build: its record line, which the check is given before
  // the table in use so that it compares the drive with that build.
  std::string tablePrefix;
};

// The version for the drive `driveText` names ("" the current drive), from
// KELMORA.DAT opened with `tableOpenMode` and read as the check reads it,
// and the catalogue BUILDS.DAT (read-only) when the table opened. Runs on
// the bound platform.
DriveVersion versionFromDrive(const std::string& driveText, std::int16_t tableOpenMode);

// The same for the drive the command tail names, from KELMORA.DAT opened
// exactly as the check opens it.
DriveVersion versionFromDrive();

// Makes the host's DOS answer the version taken from the drive the command
// tail names, with a catalogue build shown before the table; false, and the
// settings' version kept, when no version can be taken. Binds nothing: the
// host must already be bound.
bool applyVersionFromDrive(platform::LinuxHost& host);

}  // namespace kelmora::identify
