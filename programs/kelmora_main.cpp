// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora program: the checker on the Linux host. Every end of the run
// comes back here, so the screen is finished in one place.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checker/checker.h"
#include "checker/outcome.h"
#include "identify/drive_version.h"
#include "platform/host/command_line.h"
#include "platform/host/linux_host.h"
#include "runtime/error_trap.h"
#include "runtime/runtime_platform.h"

namespace {

// With KELMORA_DOS_VERSION auto (the default), the emulated DOS answers the
// version of the record that fits the drive best; a build of the catalogue
// is shown to the check before the table, so that the check uses it. When
// nothing fits, the 3.30 of the settings, said on standard error before the
// report.
void takeVersionFromDrive(kelmora::platform::LinuxHost& host) {
  kelmora::runtime::initRuntime(0);
  kelmora::identify::DriveVersion version = kelmora::identify::versionFromDrive();
  if (!version.answer) {
    std::fprintf(stderr,
                 "kelmora: the DOS version could not be taken from the drive; 3.30 is assumed\n");
  }
  host.setDosVersion(version.answer.value_or(host.settings().dosVersion));
  if (!version.tablePrefix.empty()) host.placeBeforeTable(std::move(version.tablePrefix));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelmora;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const auto answered = platform::answerHostRequest(arguments)) return *answered;
  // Recorded by the check as it runs, read when it has ended.
  checker::CheckProgress progress;
  return platform::runOnLinuxHost(
      arguments,
      [&progress](platform::LinuxHost& host) {
        runtime::bindPlatform({&host.screen(), &host.dos()});
        if (host.settings().versionFromDrive) takeVersionFromDrive(host);
        checker::runChecker(progress);
      },
      [&progress](int status) {
        return checker::verdictStatus(checker::outcomeOfCheck(progress, status));
      });
}
