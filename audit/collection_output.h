// SPDX-License-Identifier: GPL-3.0-or-later
// What every report of a collection is: written a volume at a time as the
// results arrive, in the sweep's order, and finished with the summary.
#pragma once

#include <ostream>
#include <string>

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

// A report on a stream whose text for each result depends on that result
// alone: the worker that audited a path can write it, and the collection
// passes it on, so the one process that gathers the results does little.
class StreamOutput : public CollectionOutput {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}
  virtual std::string volumeText(const VolumeReport& report) const = 0;
  virtual std::string noDiskText(const NoDisk& noDisk) const = 0;

  void volume(const VolumeReport& report) override { write(volumeText(report)); }
  void noDisk(const NoDisk& noDisk) override { write(noDiskText(noDisk)); }
  // Text made by volumeText and noDiskText, here or in a worker; flushed, so
  // a reader sees each result as it comes.
  void write(const std::string& text) {
    out_ << text;
    out_.flush();
  }

 protected:
  std::ostream& out_;
};

}  // namespace kelmora::audit
