// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of kelmora-audit: the paths to check and every option,
// read before anything is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audit/audit_settings.h"

namespace kelmora::audit {

// The exit status of a usage error, as sysexits.h names it (EX_USAGE).
inline constexpr int kUsageStatus = 64;

enum class Action { Audit, Help, Version };

// --shard K/N: only the K-th of N parts of the input is checked.
struct Shard {
  unsigned index = 1;  // K, from 1
  unsigned count = 1;  // N
};

struct Options {
  Action action = Action::Audit;
  std::vector<std::string> paths;  // as given, in order
  AuditSettings audit;
  bool recursive = false;  // --recursive, -r: folders walked into their subfolders
  unsigned jobs = 0;       // -j, --jobs; 0: the number of cores
  std::optional<Shard> shard;
  bool json = false;  // --json: JSON Lines on standard output
  bool tsv = false;   // --tsv: one row per volume on standard output
  std::string html;   // --html: the page's path; empty: none
};

struct OptionsReading {
  Options options;
  std::string error;  // empty, or what is wrong (a usage error)
};

OptionsReading readOptions(const std::vector<std::string>& arguments);

// The one line for standard error about a usage error, naming --help.
std::string usageLine(const std::string& error);

std::string helpText();
std::string versionText();

}  // namespace kelmora::audit
