// SPDX-License-Identifier: GPL-3.0-or-later
// Assembles the Linux platform from its screen and DOS halves.
#include "platform/host/linux_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/drive_argument.h"

namespace kelmora::platform {

namespace {

// The program's settings from the environment: its own variables are
// gathered in one pass over it, instead of one search of the whole
// environment for each of the thirty-odd settings; the first of a name wins,
// as with getenv.
class EnvironmentSettings {
 public:
  EnvironmentSettings() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, kPrefix, kPrefixLength) == 0) own_.push_back(*entry);
    }
  }

  const char* operator()(const char* name) const {
    if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return std::getenv(name);
    const std::size_t length = std::strlen(name);
    for (const char* entry : own_) {
      if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return entry + length + 1;
    }
    return nullptr;
  }

 private:
  static constexpr const char* kPrefix = "KELMORA_";
  static constexpr std::size_t kPrefixLength = 8;
  std::vector<const char*> own_;
};

}  // namespace

std::unique_ptr<LinuxHost> LinuxHost::create(const Settings& settings,
                                             const std::vector<std::string>& arguments,
                                             std::string& error, OpenedDrive opened) {
  std::unique_ptr<HostDos> dos = HostDos::create(settings, arguments, error, std::move(opened));
  if (!dos) return nullptr;
  return std::unique_ptr<LinuxHost>(new LinuxHost(settings, std::move(dos)));
}

LinuxHost::LinuxHost(const Settings& settings, std::unique_ptr<HostDos> dos)
    : settings_(settings), screen_(settings.screen, settings.videoMode), dos_(std::move(dos)) {}

int LinuxHost::finish(int status, std::string& failure) {
  screen_.finish(status);
  if (const int error = screen_.outputFailure(); error != 0) {
    failure = std::string("cannot write the report to standard output: ") + std::strerror(error);
    return kOutputFailed;
  }
  return status;
}

int runOnLinuxHost(const std::vector<std::string>& arguments,
                   const std::function<void(LinuxHost&)>& program, const VerdictStatus& verdict) {
  const EnvironmentSettings environment;
  const SettingsReading reading = readSettings(environment, isatty(STDOUT_FILENO) == 1);
  if (!reading.error.empty()) {
    std::fprintf(stderr, "kelmora: %s\n", reading.error.c_str());
    return 2;
  }
  // The host path argument is mapped first, so that everything after it
  // (the drives, the version taken from the drive) sees the mapped drive.
  Settings settings = reading.settings;
  std::vector<std::string> commandLine = arguments;
  DriveArgument mapping = mapCommandLine(commandLine, settings);
  if (!mapping.refusal.empty()) {
    std::fprintf(stderr, "kelmora: %s\n", mapping.refusal.c_str());
    return 2;
  }
  std::string error;
  const auto host = LinuxHost::create(settings, commandLine, error,
                                      OpenedDrive{mapping.letter, std::move(mapping.drive)});
  if (!host) {
    std::fprintf(stderr, "kelmora: %s\n", error.c_str());
    return 2;
  }
  const auto complete = [&](int status) {
    if (settings.status == StatusMode::Verdict && verdict) status = verdict(status);
    // A DOS name of two host files counts as a warning: the other may be the
    // one that runs.
    if (settings.status == StatusMode::Verdict && !host->foldedNames().empty()) {
      status = std::max(status, 1);
    }
    std::string failure;
    status = host->finish(status, failure);
    if (!failure.empty()) std::fprintf(stderr, "kelmora: %s\n", failure.c_str());
    for (const std::string& line : host->foldedNames())
      std::fprintf(stderr, "kelmora: %s\n", line.c_str());
    return status;
  };
  // The program's end, reached deep inside it, completes the run where it is
  // and exits: nothing in the frames between needs to run, and unwinding
  // them would cost more than the rest of the run's end. Once the report is
  // out, no destructor has anything left to do (the files are closed, the
  // terminal restored), so the process ends without running them; under
  // the sanitizers it exits normally, so that their end-of-run checks run.
  host->dos().setProcessEnd([&](int status) {
    const int code = complete(status);
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    std::exit(code);
#else
    std::_Exit(code);
#endif
  });
  int status = 0;
  try {
    program(*host);
  } catch (const ProcessExit& exit) {
    status = exit.status;
  }
  return complete(status);
}

}  // namespace kelmora::platform
