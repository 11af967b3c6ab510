// The emulated DOS on Linux: the version setting, the command tail, drives
// mapped to host directories or FAT images, and read access to host files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/settings.h"

namespace kelmora::platform {

class HostDos {
 public:
  // Fails, with a line for standard error, when a drive setting cannot be used.
  static std::unique_ptr<HostDos> create(const Settings& settings,
                                         const std::vector<std::string>& arguments,
                                         std::string& error);
  ~HostDos();

  std::uint16_t getVersion();
  std::uint8_t* getTransferAddress();
  void setTransferAddress(std::uint8_t* address);
  DosResult findFirst(const char* path, std::uint16_t attributeMask);
  DosResult open(const char* path, std::uint8_t mode);
  DosResult read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count);
  DosResult close(std::uint16_t handle);
  const std::uint8_t* programSegmentPrefix();

 private:
  HostDos() = default;
  std::uint16_t version_ = 0x1E03;
  std::array<std::uint8_t, kPspSize> psp_{};
  std::array<std::uint8_t, 128> defaultTransferArea_{};
  std::uint8_t* transferAddress_ = nullptr;
};

}  // namespace kelmora::platform
