// SPDX-License-Identifier: GPL-3.0-or-later
// What every report of a collection is: written a volume at a time as the
// results arrive, in the sweep's order, and finished with the summary.
#pragma once

#include "audit/collection_summary.h"
#include "audit/volume_report.h"

namespace kelmora::audit {

class CollectionOutput {
 public:
  virtual ~CollectionOutput() = default;
  virtual void volume(const VolumeReport& report) = 0;
  virtual void noDisk(const NoDisk& noDisk) = 0;
  virtual void finish(const CollectionSummary& summary) = 0;
};

}  // namespace kelmora::audit
