// The runtime's one reference to the platform below it.
#include "runtime/runtime_platform.h"

#include <cstdio>
#include <cstdlib>

namespace kelmora::runtime {

namespace {
platform::Platform* bound = nullptr;
}  // namespace

platform::Platform* bindPlatform(platform::Platform* platform) {
  platform::Platform* const previous = bound;
  bound = platform;
  return previous;
}

platform::Platform& boundPlatform() {
  if (bound == nullptr) {
    std::fputs("kelmora: runtime used before a platform was bound\n", stderr);
    std::abort();
  }
  return *bound;
}

void terminateProcess(std::uint8_t status) {
  boundPlatform().dosTerminate(status);
  std::abort();  // a platform's terminate never comes back
}

}  // namespace kelmora::runtime
