// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora program: the checker on the Linux host. Every end of the run
// comes back here, so the screen is finished in one place.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "checker/checker.h"
#include "checker/outcome.h"
#include "identify/drive_version.h"
#include "platform/host/command_line.h"
#include "platform/host/linux_host.h"
#include "runtime/runtime_platform.h"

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
        // The version of the record that fits the drive best; when nothing
        // fits, the 3.30 of the settings, said before the report.
        if (host.settings().versionFromDrive && !identify::applyVersionFromDrive(host)) {
          std::fprintf(stderr,
                       "kelmora: the DOS version could not be taken from the drive; 3.30 is "
                       "assumed\n");
        }
        checker::runChecker(progress);
      },
      [&progress](int status) {
        return checker::verdictStatus(checker::outcomeOfCheck(progress, status));
      });
}
