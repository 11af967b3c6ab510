// SPDX-License-Identifier: GPL-3.0-or-later
// Puts the terminal back in its normal state when SIGINT, SIGTERM or SIGHUP
// ends the program: the handler writes the bytes prepared beforehand, as far
// as the terminal takes them without waiting, and ends the process with 128 +
// the signal number, even while a write to a stopped terminal (Ctrl-S) waits.
// The bytes start with an escape, which also ends any control sequence that
// the signal cut short.
// It also notes SIGCONT and SIGWINCH, after which the screen must be drawn
// again.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelmora::platform {

// Installs the handlers; the restore bytes go to fd.
void armTerminalRestore(int fd);
// Replaces the restore bytes (at most kTerminalRestoreMax of them are kept).
void setTerminalRestore(std::string_view bytes);
// Puts the previous handlers back.
void disarmTerminalRestore();
// Whether the process was continued after a stop, or the terminal resized,
// since the last take; taking clears it.
bool terminalChangePending();
bool takeTerminalChange();

inline constexpr std::size_t kTerminalRestoreMax = 512;

}  // namespace kelmora::platform
