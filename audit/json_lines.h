// SPDX-License-Identifier: GPL-3.0-or-later
// --json: JSON Lines, one object a volume, one a file holding no disk, and
// the summary last, each line written and flushed as its result arrives.
#pragma once

#include <ostream>

#include "audit/collection_output.h"

namespace kelmora::audit {

class JsonLinesOutput : public CollectionOutput {
 public:
  explicit JsonLinesOutput(std::ostream& out) : out_(out) {}
  void volume(const VolumeReport& report) override;
  void noDisk(const NoDisk& noDisk) override;
  void finish(const CollectionSummary& summary) override;

 private:
  std::ostream& out_;
};

}  // namespace kelmora::audit
