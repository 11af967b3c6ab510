// The platform on Linux: the emulated screen and keyboard (HostScreen) and the
// emulated DOS (HostDos) behind the one platform interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_dos.h"
#include "platform/host/host_screen.h"
#include "platform/host/settings.h"
#include "platform/platform.h"

namespace kelmora::platform {

// The exit status after standard output failed other than by a closed pipe.
inline constexpr int kOutputFailed = 5;

// Given the status a check ended with, the status that tells its outcome;
// used when KELMORA_STATUS is verdict.
using VerdictStatus = std::function<int(int status)>;

class LinuxHost final : public Platform {
 public:
  // Fails, with a line for standard error, when a setting cannot be used.
  static std::unique_ptr<LinuxHost> create(const Settings& settings,
                                           const std::vector<std::string>& arguments,
                                           std::string& error, OpenedDrive opened = {});

  // The one place where the process ends: finishes the screen for the mode
  // and gives back the exit status, or kOutputFailed, with `failure` set to
  // a line for standard error, when standard output could not be written.
  int finish(int status, std::string& failure);

  const Settings& settings() const { return settings_; }
  // What function 30h answers from now on (AL major, AH minor): the version
  // the program took from the drive.
  void setDosVersion(std::uint16_t ax) { dos_->setVersion(ax); }
  // The lines about host names that fold to one DOS name met so far.
  const std::vector<std::string>& foldedNames() const { return dos_->foldedNames(); }

  VideoModeInfo biosReadVideoMode() override { return screen_.readVideoMode(); }
  CursorPosition biosReadCursor(std::uint8_t) override { return screen_.readCursor(); }
  void biosSetCursor(std::uint8_t, CursorPosition at) override { screen_.setCursor(at); }
  void biosWriteCharAttr(std::uint8_t, std::uint8_t character, std::uint8_t attr,
                         std::uint16_t count) override {
    screen_.writeCharAttr(character, attr, count);
  }
  void biosScrollUp(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                    std::uint8_t fill) override {
    screen_.scrollUp(lines, upperLeft, lowerRight, fill);
  }
  void biosScrollDown(std::uint8_t lines, CursorPosition upperLeft, CursorPosition lowerRight,
                      std::uint8_t fill) override {
    screen_.scrollDown(lines, upperLeft, lowerRight, fill);
  }
  void dosDisplayOutput(std::uint8_t character) override { screen_.displayOutput(character); }
  void dosBufferedInput(std::uint8_t* buffer) override { screen_.bufferedInput(buffer); }
  std::uint16_t dosGetVersion() override { return dos_->getVersion(); }
  std::uint8_t* dosGetTransferAddress() override { return dos_->getTransferAddress(); }
  void dosSetTransferAddress(std::uint8_t* address) override { dos_->setTransferAddress(address); }
  DosResult dosFindFirst(const char* path, std::uint16_t attributeMask) override {
    return dos_->findFirst(path, attributeMask);
  }
  DosResult dosOpen(const char* path, std::uint8_t mode) override { return dos_->open(path, mode); }
  DosResult dosRead(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) override {
    return dos_->read(handle, buffer, count);
  }
  DosResult dosClose(std::uint16_t handle) override { return dos_->close(handle); }
  const std::uint8_t* programSegmentPrefix() override { return dos_->programSegmentPrefix(); }
  // With an end set, the program's termination ends the process there and
  // then through it (it never returns); without one, it unwinds to the
  // caller as ProcessExit.
  void setProcessEnd(std::function<void(int status)> end) { processEnd_ = std::move(end); }
  [[noreturn]] void dosTerminate(std::uint8_t status) override {
    if (processEnd_) processEnd_(status);
    throw ProcessExit{status};
  }

 private:
  LinuxHost(const Settings& settings, std::unique_ptr<HostDos> dos);

  Settings settings_;
  HostScreen screen_;
  std::unique_ptr<HostDos> dos_;
  std::function<void(int status)> processEnd_;
};

// Runs a program on the Linux host: reads the settings from the environment
// and maps a host path argument to a drive (a malformed setting, a host path
// refused, or a drive that cannot be used, ends with one line on standard
// error and status 2 before anything is shown), builds the host,
// hands it to `program`, and finishes the screen with the status the program
// ended with (its ProcessExit), turned by `verdict` into the outcome's status
// when the settings ask for that.
int runOnLinuxHost(const std::vector<std::string>& arguments,
                   const std::function<void(LinuxHost&)>& program, const VerdictStatus& verdict);

}  // namespace kelmora::platform
