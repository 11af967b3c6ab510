// kelmora-record --identify: each drive or path named is opened on a host of
// its own and its three files compared with every known record.
#pragma once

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

}  // namespace kelmora::recorder
