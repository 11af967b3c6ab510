// SPDX-License-Identifier: GPL-3.0-or-later
// --json: JSON Lines, one object a volume, one a file holding no disk, and
// the summary last, each line written and flushed as its result arrives.
#pragma once

#include <ostream>
#include <string>

#include "audit/collection_output.h"

namespace kelmora::audit {

class JsonLinesOutput : public StreamOutput {
 public:
  explicit JsonLinesOutput(std::ostream& out) : StreamOutput(out) {}
  std::string volumeText(const VolumeReport& report) const override;
  std::string noDiskText(const NoDisk& noDisk) const override;
  void finish(const CollectionSummary& summary) override;
};

}  // namespace kelmora::audit
