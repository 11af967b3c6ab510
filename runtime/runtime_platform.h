// The platform the runtime services call: bound once at start by the program
// (the Linux host) or by a test (the fake).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kelmora::runtime {

// Binds the platform (null unbinds) and gives the one bound before.
platform::Platform* bindPlatform(platform::Platform* platform);
// Gives the bound platform; a use before any is bound ends the process.
platform::Platform& boundPlatform();
// DOS function 4Ch: ends the process with the status. Never returns.
[[noreturn]] void terminateProcess(std::uint8_t status);

}  // namespace kelmora::runtime
