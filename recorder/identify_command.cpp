// SPDX-License-Identifier: GPL-3.0-or-later
// Identifying drives for kelmora-record: a drive letter is taken from the
// settings as the check takes it; a path is opened directly as a drive of
// its own, so any number of them can be named.
#include "recorder/identify_command.h"

#include <algorithm>
#include <optional>

#include "checker/check_rules.h"
#include "identify/drive_version.h"
#include "identify/identification.h"
#include "identify/known_records.h"
#include "identify/report.h"
#include "platform/drives/drive.h"
#include "platform/host/linux_host.h"
#include "recorder/record_line.h"
#include "runtime/error_trap.h"
#include "runtime/runtime_platform.h"

namespace kelmora::recorder {

namespace {

constexpr int kNoMatch = 1;
constexpr int kError = 2;

struct Target {
  std::string shown;      // as the user named it
  std::string driveText;  // as the check would be given it
  platform::Settings settings;
  // A path's drive as opened to tell it is one, handed on to the host so
  // that the file is opened (and an archive unpacked) once.
  std::unique_ptr<platform::Drive> drive;
};

std::optional<char> driveLetter(const std::string& argument) {
  if (argument.size() != 2 || argument[1] != ':') return std::nullopt;
  const char letter = argument[0];
  if (letter >= 'A' && letter <= 'F') return letter;
  if (letter >= 'a' && letter <= 'f') return static_cast<char>(letter - 0x20);
  return std::nullopt;
}

// The target's drive, or the line that says why it cannot be opened.
std::optional<Target> targetOf(const std::string& argument, const platform::Settings& settings,
                               std::string& error) {
  Target target{argument, "", settings, nullptr};
  if (const std::optional<char> letter = driveLetter(argument)) {
    target.driveText = std::string{*letter, ':'};
    if (*letter != settings.defaultDrive &&
        settings.drives[static_cast<std::size_t>(*letter - 'A')].empty()) {
      error = "drive " + target.driveText + " is not set up: KELMORA_DRIVE_" + *letter +
              " names no directory or disk image";
      return std::nullopt;
    }
    return target;
  }
  platform::DriveOpening opening = platform::openDrive(argument, settings.unpackLimit);
  if (!opening.drive) {
    // The reason quotes the path as typed: shown cleaned, in one line.
    error = platform::shownReason(opening.error, argument);
    return std::nullopt;
  }
  // The path is the only drive set up, under a letter other than the current one.
  const char letter = settings.defaultDrive == 'A' ? 'B' : 'A';
  target.settings.drives = {};
  target.settings.drives[static_cast<std::size_t>(letter - 'A')] = argument;
  target.driveText = std::string{letter, ':'};
  target.drive = std::move(opening.drive);
  return target;
}

}  // namespace

IdentifyOutcome identifyTargets(const std::vector<std::string>& targets, bool tsv,
                                const platform::Settings& settings) {
  IdentifyOutcome outcome;
  // No target: the current drive, as the check takes it without an argument.
  const bool current = targets.empty();
  const std::vector<std::string> named =
      current ? std::vector<std::string>{std::string{settings.defaultDrive, ':'}} : targets;
  if (tsv) outcome.out += identify::tsvHeader();
  for (const std::string& argument : named) {
    std::string error;
    std::optional<Target> target =
        current ? Target{argument, "", settings, nullptr} : targetOf(argument, settings, error);
    std::unique_ptr<platform::LinuxHost> host;
    if (target) {
      target->settings.screen = platform::ScreenMode::Text;
      const char letter = target->driveText[0];
      host = platform::LinuxHost::create(target->settings, {}, error,
                                         platform::OpenedDrive{letter, std::move(target->drive)});
    }
    if (!host) {
      outcome.errors.push_back(error);
      outcome.status = kError;
      continue;
    }
    runtime::bindPlatform({&host->screen(), &host->dos()});
    runtime::initRuntime(0);
    identify::Tables tables;
    tables.table = identify::readTable(identify::kTableName, identify::kReadOnlyOpenMode);
    tables.catalogue = identify::readTable(identify::kCatalogueName, identify::kReadOnlyOpenMode);
    // The screen stays empty: finishing it writes nothing.
    std::string unused;
    // With no record to compare, every drive would "match no build": that is
    // said as what it is, once.
    if (tables.table.records.empty() && tables.catalogue.records.empty()) {
      host->finish(0, unused);
      runtime::bindPlatform({});
      outcome.errors.push_back(
          !tables.table.opened && !tables.catalogue.opened
              ? "neither KELMORA.DAT nor the catalogue BUILDS.DAT can be read"
              : "neither KELMORA.DAT nor the catalogue BUILDS.DAT holds a record that can be read");
      outcome.status = kError;
      outcome.out.clear();
      return outcome;
    }
    const identify::DriveReport report = identify::identifyDrive(tables, target->driveText);
    outcome.out +=
        tsv ? identify::tsvLines(argument, report) : identify::textReport(argument, report);
    if (report.matches.empty()) outcome.status = std::max(outcome.status, kNoMatch);
    const std::vector<std::string>& folded = host->foldedNames();
    outcome.errors.insert(outcome.errors.end(), folded.begin(), folded.end());
    host->finish(0, unused);
    runtime::bindPlatform({});
  }
  return outcome;
}

KnownBuild knownBuildOnDrive(const std::string& driveText) {
  runtime::initRuntime(0);
  // The version the check takes from the drive, read from the tables as
  // identification reads them, and only when every value fits.
  const identify::DriveVersion chosen =
      identify::versionFromDrive(driveText, identify::kReadOnlyOpenMode);
  KnownBuild build;
  if (!chosen.answer || !chosen.comparison.full()) return build;
  build.version = chosen.answer;
  build.notice = std::string(chosen.kind == identify::CandidateKind::CatalogueBuild
                                 ? "the catalogue BUILDS.DAT already lists this build: "
                                 : "KELMORA.DAT already holds this build: ") +
                 identify::recordTitleOf(chosen.record);
  return build;
}

}  // namespace kelmora::recorder
