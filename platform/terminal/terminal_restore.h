// Puts the terminal back in its normal state when SIGINT, SIGTERM or SIGHUP
// ends the program: the handler writes the bytes prepared beforehand and ends
// the process with 128 + the signal number.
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

inline constexpr std::size_t kTerminalRestoreMax = 512;

}  // namespace kelmora::platform
