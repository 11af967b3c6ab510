// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora-audit program: reads its options, the two settings it honours
// and the files the options name, audits each path (and each file of a folder
// walked) in worker processes, writes the text report, JSON Lines or TSV on
// standard output and the HTML page as results arrive, and ends with the bits
// of what it found.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit_files.h"
#include "audit/audit_path.h"
#include "audit/check_worker.h"
#include "audit/collection.h"
#include "audit/exit_status.h"
#include "audit/html_report.h"
#include "audit/json_lines.h"
#include "audit/options.h"
#include "audit/tsv_report.h"
#include "platform/host/settings.h"

namespace {

// Standard output could not be written (EX_IOERR): apart from the bits.
constexpr int kOutputFailed = 74;
// The system refused a worker process or the wait for one (EX_OSERR).
constexpr int kSystemFailed = 71;

// Writes all of the text to standard output; false when it cannot.
bool writeOut(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written;
}

// Thrown to end a run whose output can no longer be written.
struct OutputClosed {};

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

  std::ofstream page;
  if (!options.html.empty()) {
    page.open(options.html, std::ios::binary | std::ios::trunc);
    if (!page) {
      return complain("cannot write " + options.html + ": " + std::strerror(errno), kOutputFailed);
    }
  }
  std::unique_ptr<audit::StreamOutput> report;
  if (options.json) {
    report = std::make_unique<audit::JsonLinesOutput>(std::cout);
  } else if (options.tsv) {
    report = std::make_unique<audit::TsvOutput>(std::cout);
  } else {
    report = std::make_unique<audit::TextOutput>(std::cout);
  }
  std::vector<audit::CollectionOutput*> outputs;
  std::unique_ptr<audit::HtmlOutput> html;
  if (page.is_open()) {
    html = std::make_unique<audit::HtmlOutput>(page);
    outputs.push_back(html.get());
  }
  std::unique_ptr<audit::ProgressLine> progress = audit::ProgressLine::forStandardError();
  // An output that can no longer be written ends the run: the paths left are
  // not audited for nobody.
  int writeError = 0;
  // Each worker of the collection keeps a child of its own for the checks.
  audit::CheckService checks(options.audit);
  try {
    audit::runCollection(
        {options.paths, {.recursive = options.recursive, .shard = options.shard}, options.jobs},
        [&](const std::string& path, bool named) {
          return audit::auditPath(path, options.audit, named, &checks);
        },
        report.get(), outputs, progress.get(),
        [&](const audit::PathResult& result) {
          status |= audit::pathStatus(result);
          if (!std::cout || (page.is_open() && !page)) {
            writeError = errno;
            throw OutputClosed{};
          }
        });
  } catch (const OutputClosed&) {
    if (progress) progress->finish();
  } catch (const std::exception& error) {
    // No worker could be started or waited for (EX_OSERR).
    if (progress) progress->finish();
    return complain(error.what(), kSystemFailed);
  }
  // The error is the one that ended the run, else the one the last write met.
  if (page.is_open() && !page.flush()) {
    return complain(
        "cannot write " + options.html + ": " + std::strerror(writeError != 0 ? writeError : errno),
        kOutputFailed);
  }
  if (!std::cout.flush()) {
    const int error = writeError != 0 ? writeError : errno;
    if (error != EPIPE) {
      return complain(std::string("cannot write to standard output: ") + std::strerror(error),
                      kOutputFailed);
    }
  }
  return status;
}
