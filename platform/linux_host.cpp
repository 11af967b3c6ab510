// Assembles the Linux platform from its screen and DOS halves.
#include "platform/linux_host.h"

namespace kelmora::platform {

std::unique_ptr<LinuxHost> LinuxHost::create(const Settings& settings,
                                             const std::vector<std::string>& arguments,
                                             std::string& error) {
  // The DOS half comes first because its creation can fail; it gets the caller's error string to
  // fill.
  std::unique_ptr<HostDos> dos = HostDos::create(settings, arguments, error);
  if (!dos) return nullptr;
  // The screen is built only now, so a failed DOS half leaves no screen to finish.
  return std::unique_ptr<LinuxHost>(new LinuxHost(settings, std::move(dos)));
}

LinuxHost::LinuxHost(const Settings& settings, std::unique_ptr<HostDos> dos)
    : screen_(settings.screen, settings.videoMode), dos_(std::move(dos)) {}

int LinuxHost::finish(int status) {
  screen_.finish(status);
  // The status comes back unchanged once the screen is finished.
  return status;
}

}  // namespace kelmora::platform
