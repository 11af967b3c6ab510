// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS services the runtime calls besides the console's: the version, the
// transfer address, find first, reading files, the program segment prefix
// and the end of the process. On Linux the host DOS (host_dos.h) implements
// it; tests use the fake (fake_platform.h).
#pragma once

#include <cstdint>

#include "platform/find_data.h"
#include "platform/platform_types.h"

namespace kelmora::platform {

// DOS, interrupt 21h.
class Dos {
 public:
  virtual ~Dos() = default;

  virtual std::uint16_t getVersion() = 0;                      // 30h: AL major, AH minor
  virtual std::uint8_t* getTransferAddress() = 0;              // 2Fh
  virtual void setTransferAddress(std::uint8_t* address) = 0;  // 1Ah
  // 4Eh: on success fills kFindDataSize bytes at the transfer address; on
  // failure leaves them alone and sets carry.
  virtual DosResult findFirst(const char* path, std::uint16_t attributeMask) = 0;
  virtual DosResult open(const char* path, std::uint8_t mode) = 0;  // 3Dh: AX = handle
  virtual DosResult read(std::uint16_t handle, std::uint8_t* buffer,
                         std::uint16_t count) = 0;    // 3Fh: AX = bytes read
  virtual DosResult close(std::uint16_t handle) = 0;  // 3Eh
  // The program segment prefix: the command tail's length at 80h, the tail
  // from 81h followed by a CR.
  virtual const std::uint8_t* programSegmentPrefix() = 0;
  // 4Ch: ends the process with the status, or throws ProcessExit.
  [[noreturn]] virtual void terminate(std::uint8_t status) = 0;
};

}  // namespace kelmora::platform
