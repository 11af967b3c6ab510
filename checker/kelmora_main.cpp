// The kelmora program: the checker on the Linux host. Every end of the run
// comes back here, so the screen is finished in one place.
#include <string>
#include <vector>

#include "checker/checker.h"
#include "checker/outcome.h"
#include "platform/host/linux_host.h"
#include "runtime/runtime_platform.h"

int main(int argc, char** argv) {
  using namespace kelmora;
  return platform::runOnLinuxHost(
      std::vector<std::string>(argv + 1, argv + argc),
      [](platform::Platform& host) {
        runtime::bindPlatform(&host);
        checker::runChecker();
      },
      [](int status) { return checker::verdictStatus(checker::outcomeOfCheck(status)); });
}
