// The kelmora program: the checker on the Linux host. Every end of the run
// comes back here, so the screen is finished in one place.
#include <string>
#include <vector>

#include "checker/checker.h"
#include "checker/outcome.h"
#include "platform/host/command_line.h"
#include "platform/host/linux_host.h"
#include "runtime/runtime_platform.h"

int main(int argc, char** argv) {
  using namespace kelmora;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const auto answered = platform::answerHostRequest(arguments)) return *answered;
  return platform::runOnLinuxHost(
      arguments,
      [](platform::Platform& host) {
        runtime::bindPlatform(&host);
        checker::runChecker();
      },
      [](int status) { return checker::verdictStatus(checker::outcomeOfCheck(status)); });
}
