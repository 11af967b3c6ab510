// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora-record program: reads its options and the host settings, builds
// the Linux platform with a screen that shows nothing, and prints the record
// line on standard output or one error line on standard error.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/drive_argument.h"
#include "platform/host/linux_host.h"
#include "platform/host/settings.h"
#include "recorder/baseline_command.h"
#include "recorder/identify_command.h"
#include "recorder/options.h"
#include "recorder/recorder.h"
#include "recorder/table_addition.h"
#include "runtime/runtime_platform.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int complain(const std::string& message, int status) {
  std::fprintf(stderr, "kelmora-record: %s\n", message.c_str());
  return status;
}

// Writes all of the text to standard output; false when it cannot.
bool writeOut(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelmora;
  // The settings come first so that a host path as the drive operand can be
  // mapped to a drive letter; a malformed one is reported after the options.
  platform::SettingsReading reading = platform::readSettings(
      [](const char* name) { return static_cast<const char*>(std::getenv(name)); }, false);
  const recorder::OptionsReading options =
      recorder::readOptions(std::vector<std::string>(argv + 1, argv + argc),
                            [&reading](const std::string& operand) -> recorder::DriveOperand {
                              // A malformed setting is the line to give first.
                              if (!reading.error.empty()) return {"", reading.error};
                              const platform::DriveArgument mapping =
                                  platform::mapDriveArgument(operand, reading.settings);
                              if (!mapping.mapped) return {"", mapping.refusal};
                              return {std::string{mapping.letter, ':'}, ""};
                            });
  if (!options.refusal.empty()) return complain(options.refusal, kUsage);
  if (!options.error.empty()) {
    return complain(options.error + "; see 'kelmora-record --help'", kUsage);
  }
  if (options.options.action == recorder::Action::Help ||
      options.options.action == recorder::Action::Version) {
    const bool help = options.options.action == recorder::Action::Help;
    if (!writeOut(help ? recorder::helpText() : recorder::versionText())) {
      return complain("cannot write to standard output", kFailed);
    }
    return 0;
  }

  if (!reading.error.empty()) return complain(reading.error, kUsage);
  platform::Settings& settings = reading.settings;
  if (options.options.action == recorder::Action::Identify) {
    const recorder::IdentifyOutcome outcome =
        recorder::identifyTargets(options.options.targets, options.options.tsv, settings);
    for (const std::string& error : outcome.errors) complain(error, 0);
    if (!writeOut(outcome.out)) return complain("cannot write to standard output", kUsage);
    return outcome.status;
  }
  if (options.options.action == recorder::Action::Baseline) {
    const std::vector<std::string>& targets = options.options.targets;
    const recorder::BaselineOutcome outcome = recorder::takeBaselineOf(
        targets.empty() ? "" : targets[0], options.options.request.sysAName,
        options.options.request.sysBName, settings);
    if (!outcome.notice.empty()) complain(outcome.notice, 0);
    if (!writeOut(outcome.out)) return complain("cannot write to standard output", kUsage);
    return outcome.status;
  }
  // The record goes to standard output itself: the emulated screen stays
  // empty, and the text mode shows an empty screen as nothing.
  settings.screen = platform::ScreenMode::Text;
  if (options.options.dosVersion) settings.dosVersion = *options.options.dosVersion;

  const std::string& driveText = options.options.request.driveText;
  if (!driveText.empty()) {
    const char letter = driveText[0];
    if (letter != settings.defaultDrive &&
        settings.drives[static_cast<std::size_t>(letter - 'A')].empty()) {
      return complain(std::string("drive ") + driveText + " is not set up: KELMORA_DRIVE_" +
                          letter + " names no directory or disk image",
                      kUsage);
    }
  }

  std::string error;
  const auto host = platform::LinuxHost::create(settings, {}, error);
  if (!host) return complain(error, kUsage);
  runtime::bindPlatform({&host->screen(), &host->dos()});
  // No version given: only a build the tables already know tells it; a
  // guess would make a record the check never selects.
  if (!options.options.dosVersion && settings.versionFromDrive) {
    const recorder::KnownBuild build = recorder::knownBuildOnDrive(driveText);
    if (!build.version) {
      return complain(
          "the DOS version is not known: the files on " +
              (driveText.empty() ? std::string("the current drive") : "drive " + driveText) +
              " match no record of KELMORA.DAT or BUILDS.DAT; give it with --dos-version",
          kUsage);
    }
    complain(build.notice, 0);
    host->setDosVersion(*build.version);
  }
  recorder::RecordOutcome outcome;
  int status = 0;
  try {
    outcome = recorder::recordSystem(options.options.request);
  } catch (const platform::ProcessExit& exit) {
    outcome.error = "the run ended early";
    status = exit.status;
  }
  if (outcome.status != recorder::RecordStatus::Recorded && status == 0) status = kFailed;
  std::string failure;
  status = host->finish(status, failure);
  for (const std::string& line : host->foldedNames()) complain(line, 0);
  if (!failure.empty()) return complain(failure, status);
  if (outcome.status != recorder::RecordStatus::Recorded) return complain(outcome.error, status);
  if (!options.options.addTo.empty()) {
    const recorder::AdditionOutcome added =
        recorder::addToTable(options.options.addTo, outcome.values, outcome.line);
    if (added.status != 0) return complain(added.error, added.status);
    complain(added.notice, 0);
    return status;
  }
  if (!writeOut(outcome.line)) return complain("cannot write to standard output", kFailed);
  return status;
}
