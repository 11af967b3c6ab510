// The kelmora program: reads the host settings, builds the Linux platform and
// runs the checker on it. Every end of the run comes back here as ProcessExit,
// so the screen is finished in one place.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "checker/checker.h"
#include "platform/linux_host.h"
#include "platform/settings.h"
#include "runtime/runtime_platform.h"

int main(int argc, char** argv) {
  using namespace kelmora;
  const platform::SettingsReading reading = platform::readSettings(
      [](const char* name) { return static_cast<const char*>(std::getenv(name)); },
      isatty(STDOUT_FILENO) == 1);
  if (!reading.error.empty()) {
    std::fprintf(stderr, "%s\n", reading.error.c_str());
    return 2;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  const auto host = platform::LinuxHost::create(reading.settings, arguments, error);
  if (!host) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  runtime::bindPlatform(host.get());
  int status = 0;
  try {
    checker::runChecker();
  } catch (const platform::ProcessExit& exit) {
    status = exit.status;
  }
  return host->finish(status);
}
