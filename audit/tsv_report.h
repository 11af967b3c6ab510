// SPDX-License-Identifier: GPL-3.0-or-later
// --tsv: a header row, then one row a volume in fixed columns; UTF-8 kept,
// tabs, line ends, other control bytes and bytes that are not UTF-8 escaped.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "audit/collection_output.h"

namespace kelmora::audit {

// The columns, in order.
const std::vector<std::string>& tsvColumns();

class TsvOutput : public StreamOutput {
 public:
  explicit TsvOutput(std::ostream& out);
  std::string volumeText(const VolumeReport& report) const override;
  // A file holding no disk has no row: the text and JSON reports list it.
  std::string noDiskText(const NoDisk&) const override { return {}; }
  void finish(const CollectionSummary&) override { out_.flush(); }
};

}  // namespace kelmora::audit
