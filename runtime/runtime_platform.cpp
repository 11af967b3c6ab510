// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's one reference to the platform below it.
#include "runtime/runtime_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kelmora::runtime {

namespace {

PlatformBinding bound;

[[noreturn]] void unbound() {
  // Either program may run the runtime: the line names the one running.
  std::fprintf(stderr, "%s: runtime used before a platform was bound\n",
               program_invocation_short_name);
  std::abort();
}

}  // namespace

PlatformBinding bindPlatform(PlatformBinding binding) {
  const PlatformBinding previous = bound;
  bound = binding;
  return previous;
}

platform::Console& boundConsole() {
  if (bound.console == nullptr) unbound();
  return *bound.console;
}

platform::Dos& boundDos() {
  if (bound.dos == nullptr) unbound();
  return *bound.dos;
}

void terminateProcess(std::uint8_t status) {
  boundDos().terminate(status);
  std::abort();  // a platform's terminate never comes back
}

}  // namespace kelmora::runtime
