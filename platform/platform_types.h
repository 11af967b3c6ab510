// SPDX-License-Identifier: GPL-3.0-or-later
// The small value types of the BIOS and DOS calls, shared by the console and
// DOS interfaces, the subsystems below them and the runtime above: a cursor
// position, the video mode, a DOS call's result and error codes, the file
// attribute bits, the program segment prefix's size and the process's end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora::platform {

struct CursorPosition {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
};

struct VideoModeInfo {
  std::uint8_t mode = 3;
  std::uint8_t columns = 80;
  std::uint8_t page = 0;
};

// An interrupt 21h call returns AX and the carry flag. With carry set, AX
// holds the DOS error code.
struct DosResult {
  std::uint16_t ax = 0;
  bool carry = false;
};

namespace dos_error {
inline constexpr std::uint16_t kInvalidFunction = 1;
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyOpenFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kInvalidHandle = 6;
inline constexpr std::uint16_t kInvalidAccessCode = 12;
inline constexpr std::uint16_t kInvalidDrive = 15;
inline constexpr std::uint16_t kNoMoreFiles = 18;
}  // namespace dos_error

// The program segment prefix is 256 bytes; the command tail's length byte is
// at 80h.
inline constexpr std::size_t kPspSize = 256;

// These are the DOS file attribute bits.
namespace attribute {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
}  // namespace attribute

// Thrown by the DOS terminate call: the process ends by unwinding to the
// program's main, which finishes the screen and returns the status. Tests
// catch it instead. (The Linux host's own runs end the process at the
// terminate call itself, with the same steps, and throw nothing.)
struct ProcessExit {
  int status = 0;
};

}  // namespace kelmora::platform
