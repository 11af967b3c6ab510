// SPDX-License-Identifier: GPL-3.0-or-later
// The counts that end every report of a collection: volumes by outcome, by
// build and by finding, and the files that hold no disk.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "audit/volume_report.h"

namespace kelmora::audit {

class CollectionSummary {
 public:
  void add(const VolumeReport& report);
  void add(const NoDisk& noDisk);

  std::size_t volumes() const { return volumes_; }
  std::size_t noDisks() const { return noDisks_; }
  // By outcome name ("all-clear", ...), by build (buildLabel), by finding
  // kind (each volume once per kind): only what occurred.
  const std::map<std::string, std::size_t>& byOutcome() const { return byOutcome_; }
  const std::map<std::string, std::size_t>& byBuild() const { return byBuild_; }
  const std::map<std::string, std::size_t>& byFinding() const { return byFinding_; }
  std::size_t withMatches() const { return withMatches_; }
  std::size_t withBaselineChanges() const { return withBaselineChanges_; }

  // The summary object of --json ("type": "summary").
  nlohmann::json json() const;
  // The lines that end the text report.
  std::string text() const;

 private:
  std::size_t volumes_ = 0;
  std::size_t noDisks_ = 0;
  std::size_t namedNoDisks_ = 0;
  std::map<std::string, std::size_t> byOutcome_;
  std::map<std::string, std::size_t> byBuild_;
  std::map<std::string, std::size_t> byFinding_;
  std::size_t withMatches_ = 0;
  std::size_t withBaselineChanges_ = 0;
};

// The volume's build as the summary counts it: the title of a match,
// "nearest" and the title, "unknown"; a data disk (no system files) has
// none, whatever identification found nearest.
std::string buildLabel(const VolumeReport& report);

}  // namespace kelmora::audit
