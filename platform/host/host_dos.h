// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated DOS on Linux, the DOS of the Linux host: the version setting,
// the command tail, drives mapped to host directories or FAT images, read
// access to host files, and the end of the process.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/drives/directory_drive.h"
#include "platform/drives/drive.h"
#include "platform/host/data_file.h"
#include "platform/host/settings.h"
#include "platform/host_descriptor.h"

namespace kelmora::platform {

// A drive opened before the host is built (the host path argument's), taken
// for its letter instead of opening that setting a second time.
struct OpenedDrive {
  char letter = 0;
  std::unique_ptr<Drive> drive;
};

class HostDos final : public Dos {
 public:
  // The host reads an open file in blocks of this size, whatever a DOS read
  // asks: large enough that a host call costs little against the copy, small
  // enough that the block adds only a few pages to the program's memory.
  static constexpr std::size_t kReadAheadBytes = 16 * 1024;

  // Opens every drive the settings name; fails, with a line for standard
  // error naming the variable, when one cannot be used.
  static std::unique_ptr<HostDos> create(const Settings& settings,
                                         const std::vector<std::string>& arguments,
                                         std::string& error, OpenedDrive opened = {});
  ~HostDos() override;
  HostDos(const HostDos&) = delete;
  HostDos& operator=(const HostDos&) = delete;

  std::uint16_t getVersion() override;  // 30h
  // The version taken from the drive, set before the program runs.
  void setVersion(std::uint16_t ax) { version_ = ax; }
  // A record that DOS shows before the table's own bytes in KELMORA.DAT:
  // the catalogue build that the version was taken from, held here. The
  // table opens, or fails to open, as it would without it.
  void placeBeforeTable(std::string record) { tablePrefix_ = std::move(record); }
  std::uint8_t* getTransferAddress() override;              // 2Fh
  void setTransferAddress(std::uint8_t* address) override;  // 1Ah
  // 4Eh over the drives: DOS paths, 8.3 names and wildcards, the attribute rule.
  DosResult findFirst(const char* path, std::uint16_t attributeMask) override;
  // 3Dh: a name in the host's current directory. Asking for write access to
  // a file without write permission is refused even for root; the file is
  // opened for reading only, since nothing is ever written. KELMORA.DAT is
  // the table the host found: when that is the program's own data, it opens
  // for any access, as an ordinary file.
  DosResult open(const char* path, std::uint8_t mode) override;
  DosResult read(std::uint16_t handle, std::uint8_t* buffer,
                 std::uint16_t count) override;    // 3Fh
  DosResult close(std::uint16_t handle) override;  // 3Eh
  const std::uint8_t* programSegmentPrefix() override;
  // 4Ch. With an end set, it ends the process there and then through it (it
  // never returns); without one, it unwinds to the caller as ProcessExit.
  [[noreturn]] void terminate(std::uint8_t status) override;
  void setProcessEnd(std::function<void(int status)> end) { processEnd_ = std::move(end); }

  // Reads up to `count` bytes of an open host file, as read(2) does. The
  // host's own is read(2), tried again when a signal interrupts it; tests put
  // in one that fails chosen reads.
  using HostRead = std::function<ssize_t(int descriptor, std::uint8_t* into, std::size_t count)>;
  void setHostRead(HostRead hostRead) { hostRead_ = std::move(hostRead); }

  // A line for each entry that DOS found under one of two or more host names
  // that show as one DOS name, naming them all: the other file may be the
  // one that runs. In the order met, each once.
  const std::vector<std::string>& foldedNames() const { return foldedNames_; }

 private:
  HostDos() = default;
  void setCommandTail(const std::vector<std::string>& arguments);
  DosResult openHostFile(int directoryFd, const char* hostName, std::uint8_t access,
                         bool keepsReadOnlyRule);
  void noteFoldedNames(Drive& drive, int letter, const std::vector<std::string>& directory,
                       const std::string& name);

  std::uint16_t version_ = 0x1E03;
  DataFile dataFile_;
  std::string tablePrefix_;
  // One byte beyond the prefix: the CR behind a 127-character tail.
  std::array<std::uint8_t, kPspSize + 1> psp_{};
  std::array<std::uint8_t, 128> defaultTransferArea_{};
  std::uint8_t* transferAddress_ = nullptr;
  std::array<std::unique_ptr<Drive>, 26> drives_;
  int currentDrive_ = 2;
  // An open host file, read ahead in large blocks: a DOS program reads
  // through a small buffer, and one host call per refill of it costs more
  // than its reading.
  struct OpenFile {
    HostDescriptor descriptor;
    std::unique_ptr<std::uint8_t[]> ahead;
    std::size_t position = 0;  // the next byte of ahead to hand out
    std::size_t filled = 0;
    std::string_view before;  // bytes handed out before the file's own
  };
  std::map<std::uint16_t, OpenFile> files_;
  HostRead hostRead_;
  std::function<void(int status)> processEnd_;
  std::uint16_t nextHandle_ = 5;
  std::array<std::string, 26> driveSettings_;  // what each drive was opened from
  std::vector<std::string> foldedNames_;
};

}  // namespace kelmora::platform
