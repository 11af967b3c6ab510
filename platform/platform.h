// The DOS and BIOS operations the runtime needs, behind one interface. On Linux
// the host (linux_host.h) stands in for both; tests use the fake (fake_platform.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/find_data.h"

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

// Thrown by dosTerminate: the process ends by unwinding to the program's main,
// which finishes the screen and returns the status. Tests catch it instead.
// (The Linux host's own runs end the process at dosTerminate itself, with the
// same steps, and throw nothing.)
struct ProcessExit {
  int status = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // BIOS video, interrupt 10h.
  virtual VideoModeInfo biosReadVideoMode() = 0;                         // 0Fh
  virtual CursorPosition biosReadCursor(std::uint8_t page) = 0;          // 03h
  virtual void biosSetCursor(std::uint8_t page, CursorPosition at) = 0;  // 02h
  // 09h: count cells from the cursor on, the cursor does not move.
  virtual void biosWriteCharAttr(std::uint8_t page, std::uint8_t character, std::uint8_t attr,
                                 std::uint16_t count) = 0;
  // 06h and 07h; a line count of 0 blanks the whole window.
  virtual void biosScrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                            std::uint8_t fill) = 0;
  virtual void biosScrollDown(std::uint8_t lines, CursorPosition upperLeft,
                              CursorPosition lowerRight, std::uint8_t fill) = 0;

  // DOS, interrupt 21h.
  virtual void dosDisplayOutput(std::uint8_t character) = 0;  // 02h
  // 0Ah: buffer[0] is the capacity including the CR; DOS stores the count of
  // typed characters in buffer[1] and the characters and a CR from buffer[2].
  virtual void dosBufferedInput(std::uint8_t* buffer) = 0;
  virtual std::uint16_t dosGetVersion() = 0;                      // 30h: AL major, AH minor
  virtual std::uint8_t* dosGetTransferAddress() = 0;              // 2Fh
  virtual void dosSetTransferAddress(std::uint8_t* address) = 0;  // 1Ah
  // 4Eh: on success fills kFindDataSize bytes at the transfer address; on
  // failure leaves them alone and sets carry.
  virtual DosResult dosFindFirst(const char* path, std::uint16_t attributeMask) = 0;
  virtual DosResult dosOpen(const char* path, std::uint8_t mode) = 0;  // 3Dh: AX = handle
  virtual DosResult dosRead(std::uint16_t handle, std::uint8_t* buffer,
                            std::uint16_t count) = 0;    // 3Fh: AX = bytes read
  virtual DosResult dosClose(std::uint16_t handle) = 0;  // 3Eh
  // The program segment prefix: the command tail's length at 80h, the tail
  // from 81h followed by a CR.
  virtual const std::uint8_t* programSegmentPrefix() = 0;
  [[noreturn]] virtual void dosTerminate(std::uint8_t status) = 0;  // 4Ch
};

}  // namespace kelmora::platform
