// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora-audit program: reads its options, the two settings it honours
// and the files the options name, audits each path in the order given, writes the text report on
// standard output and ends with the bits of what it found.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit_files.h"
#include "audit/audit_path.h"
#include "audit/exit_status.h"
#include "audit/options.h"
#include "audit/text_report.h"
#include "platform/host/settings.h"

namespace {

// Standard output could not be written (EX_IOERR): apart from the bits.
constexpr int kOutputFailed = 74;

// Writes all of the text to standard output; false when it cannot.
bool writeOut(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written;
}

int complain(const std::string& line, int status) {
  std::fprintf(stderr, "kelmora-audit: %s\n", line.c_str());
  return status;
}

// The environment as the audit reads it: the table's path and the unpack
// limit; every other KELMORA_ setting is kelmora's own and stays out, so
// each volume is checked as `kelmora PATH` checks it.
const char* auditSetting(const char* name) {
  const std::string_view wanted(name);
  if (wanted != "KELMORA_DAT" && wanted != "KELMORA_UNPACK_LIMIT") return nullptr;
  return std::getenv(name);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelmora;
  audit::OptionsReading reading =
      audit::readOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!reading.error.empty()) {
    std::fprintf(stderr, "%s\n", audit::usageLine(reading.error).c_str());
    return audit::kUsageStatus;
  }
  audit::Options& options = reading.options;
  // A reader that goes away ends the output, not the program with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (options.action != audit::Action::Audit) {
    const bool help = options.action == audit::Action::Help;
    if (writeOut(help ? audit::helpText() : audit::versionText()) || errno == EPIPE) return 0;
    return complain(std::string("cannot write to standard output: ") + std::strerror(errno),
                    kOutputFailed);
  }
  const platform::SettingsReading settings = platform::readSettings(auditSetting, false);
  if (!settings.error.empty()) return complain(settings.error, audit::kUsageStatus);
  options.audit.host = settings.settings;
  // A file that cannot be read or parsed stops the run before anything is
  // checked; rules without their library leave the hash list to match alone.
  const audit::FilesLoading files = audit::loadAuditFiles(options.audit);
  if (!files.error.empty()) return complain(files.error, audit::kUsageStatus);
  int status = 0;
  if (!files.missingLibrary.empty()) {
    complain(files.missingLibrary, 0);
    status |= audit::kNoDisk;
  }
  for (const std::string& path : options.paths) {
    const audit::PathResult result = audit::auditPath(path, options.audit, true);
    std::string text;
    if (result.noDisk) text += audit::noDiskLine(*result.noDisk);
    for (const audit::VolumeReport& volume : result.volumes) text += audit::volumeBlock(volume);
    if (!writeOut(text)) {
      if (errno == EPIPE) return status | audit::pathStatus(result);
      return complain(std::string("cannot write to standard output: ") + std::strerror(errno),
                      kOutputFailed);
    }
    status |= audit::pathStatus(result);
  }
  return status;
}
