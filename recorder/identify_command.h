// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record --identify: each drive or path named is opened on a host of
// its own and its three files compared with every known record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/settings.h"

namespace kelmora::recorder {

struct IdentifyOutcome {
  int status = 0;                   // 0 all matched, 1 one matched nothing, 2 an error
  std::string out;                  // the report, for standard output
  std::vector<std::string> errors;  // one line each, for standard error
};

// `targets` as given on the command line ("A:" to "F:", or a host path);
// none: the current drive. The tables are KELMORA.DAT and BUILDS.DAT as the
// host finds them for the check.
IdentifyOutcome identifyTargets(const std::vector<std::string>& targets, bool tsv,
                                const platform::Settings& settings);

// The version of a known build the drive holds, for a record taken without
// a version given: the version kelmora takes from the drive, when every value
// of the record it chooses matches, with the line for standard error that
// says the tables already hold that build. No version otherwise.
struct KnownBuild {
  std::optional<std::uint16_t> version;  // as function 30h answers it
  std::string notice;
};
KnownBuild knownBuildOnDrive(const std::string& driveText);  // on the bound platform

}  // namespace kelmora::recorder
