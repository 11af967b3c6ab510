// Assembles the Linux platform from its screen and DOS halves.
#include "platform/host/linux_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kelmora::platform {

std::unique_ptr<LinuxHost> LinuxHost::create(const Settings& settings,
                                             const std::vector<std::string>& arguments,
                                             std::string& error) {
  std::unique_ptr<HostDos> dos = HostDos::create(settings, arguments, error);
  if (!dos) return nullptr;
  return std::unique_ptr<LinuxHost>(new LinuxHost(settings, std::move(dos)));
}

LinuxHost::LinuxHost(const Settings& settings, std::unique_ptr<HostDos> dos)
    : screen_(settings.screen, settings.videoMode), dos_(std::move(dos)) {}

int LinuxHost::finish(int status) {
  screen_.finish(status);
  return status;
}

int runOnLinuxHost(const std::vector<std::string>& arguments,
                   const std::function<void(Platform&)>& program) {
  const SettingsReading reading =
      readSettings([](const char* name) { return static_cast<const char*>(std::getenv(name)); },
                   isatty(STDOUT_FILENO) == 1);
  if (!reading.error.empty()) {
    std::fprintf(stderr, "%s\n", reading.error.c_str());
    return 2;
  }
  std::string error;
  const auto host = LinuxHost::create(reading.settings, arguments, error);
  if (!host) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  int status = 0;
  try {
    program(*host);
  } catch (const ProcessExit& exit) {
    status = exit.status;
  }
  return host->finish(status);
}

}  // namespace kelmora::platform
