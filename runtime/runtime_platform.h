// SPDX-License-Identifier: GPL-3.0-or-later
// The platform the runtime services call, its console and its DOS: bound once
// at start by the program (the Linux host's screen and DOS) or by a test (the
// fake, or the fake's console with a real host DOS).
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/dos.h"

namespace kelmora::runtime {

// The two interfaces bound together.
struct PlatformBinding {
  platform::Console* console = nullptr;
  platform::Dos* dos = nullptr;
};

// Binds the console and the DOS (nulls unbind) and gives the ones bound before.
PlatformBinding bindPlatform(PlatformBinding binding);
// Give the bound console and DOS; a use of one before it is bound ends the
// process.
platform::Console& boundConsole();
platform::Dos& boundDos();
// DOS function 4Ch: ends the process with the status. Never returns.
[[noreturn]] void terminateProcess(std::uint8_t status);

}  // namespace kelmora::runtime
