// SPDX-License-Identifier: GPL-3.0-or-later
// The platform on Linux: the emulated screen and keyboard (HostScreen, the
// console) and the emulated DOS (HostDos), made together from the settings,
// and the run of a program on them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host_dos.h"
#include "platform/host/host_screen.h"
#include "platform/host/settings.h"

namespace kelmora::platform {

// The exit status after standard output failed other than by a closed pipe.
inline constexpr int kOutputFailed = 5;

// Given the status a check ended with, the status that tells its outcome;
// used when KELMORA_STATUS is verdict.
using VerdictStatus = std::function<int(int status)>;

// The Linux host: the program's settings, and the console and the DOS that
// the program binds to the runtime, each the implementation itself.
class LinuxHost {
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
  HostScreen& screen() { return screen_; }
  HostDos& dos() { return *dos_; }
  // What function 30h answers from now on (AL major, AH minor): the version
  // the program took from the drive.
  void setDosVersion(std::uint16_t ax) { dos_->setVersion(ax); }
  // The catalogue build's record that DOS shows first in KELMORA.DAT, before
  // the table in use: the build the version was taken from.
  void placeBeforeTable(std::string record) { dos_->placeBeforeTable(std::move(record)); }
  // The lines about host names that fold to one DOS name met so far.
  const std::vector<std::string>& foldedNames() const { return dos_->foldedNames(); }

 private:
  LinuxHost(const Settings& settings, std::unique_ptr<HostDos> dos);

  Settings settings_;
  HostScreen screen_;
  std::unique_ptr<HostDos> dos_;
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
