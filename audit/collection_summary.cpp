// SPDX-License-Identifier: GPL-3.0-or-later
// The collection's counts, kept as results arrive, and their two forms.
#include "audit/collection_summary.h"

#include <algorithm>
#include <array>
#include <set>

#include "audit/report_json.h"

namespace kelmora::audit {

namespace {

// The outcomes in the order the text gives them: the clean first.
constexpr std::array<CheckOutcome, 6> kOutcomeOrder = {
    CheckOutcome::AllClear,      CheckOutcome::Warning,    CheckOutcome::Danger,
    CheckOutcome::NoSystemFiles, CheckOutcome::NotChecked, CheckOutcome::Error};

// One count a line, the names in a column: "  name   count".
void appendCounts(std::string& text, const std::string& heading,
                  const std::vector<std::pair<std::string, std::size_t>>& counts) {
  text += heading;
  // An empty list puts "none" on the heading's own line, so a reader can tell no counts from a
  // section cut short.
  if (counts.empty()) {
    text += " none\n";
    return;
  }
  text += "\n";
  // The longest name sets the column. With "all-clear" (9) and "danger" (6) the padding is 2 and 9
  // - 6 + 2 = 5 spaces, so both counts start in the same place.
  std::size_t width = 0;
  for (const auto& [name, count] : counts) {
    width = std::max(width, name.size());
  }
  for (const auto& [name, count] : counts) {
    text += "  " + name + std::string(width - name.size() + 2, ' ') + std::to_string(count) + "\n";
  }
}

std::vector<std::pair<std::string, std::size_t>> listed(
    const std::map<std::string, std::size_t>& counts) {
  // A map iterates by key, so these lists come out sorted by name.
  return {counts.begin(), counts.end()};
}

// Zero takes the plural: "0 files", "1 file", "2 files".
std::string plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string buildLabel(const VolumeReport& report) {
  const Build& build = report.build;
  // This comes before the switch because a disk without system files can have the kind Unknown,
  // and would otherwise be counted among the unrecognised builds.
  if (isDataDisk(report.outcome, build)) {
    return "none: no system files";
  }
  switch (build.kind) {
    case BuildKind::Match:
      return build.title;
    case BuildKind::Nearest:
      // The prefix keeps near misses under a key of their own, apart from exact matches of the
      // same title.
      return "nearest " + build.title;
    case BuildKind::Unknown:
      break;
  }
  return "unknown";
}

void CollectionSummary::add(const VolumeReport& report) {
  ++volumes_;
  ++byOutcome_[std::string(outcomeName(report.outcome))];
  ++byBuild_[buildLabel(report)];
  // The set makes the count one of volumes, not of findings: a volume with three findings of one
  // kind adds 1 to it. A volume with two kinds adds to both, so these counts need not sum to the
  // volumes.
  std::set<std::string> kinds;
  for (const Finding& finding : report.findings) {
    kinds.insert(finding.kind);
  }
  for (const std::string& kind : kinds) {
    ++byFinding_[kind];
  }
  withMatches_ += report.matches.empty() ? 0 : 1;
  withBaselineChanges_ +=
      std::any_of(report.baseline.begin(), report.baseline.end(),
                  [](const BaselineItem& item) { return item.state != BaselineState::Same; })
          ? 1
          : 0;
}

void CollectionSummary::add(const NoDisk& noDisk) {
  ++noDisks_;
  namedNoDisks_ += noDisk.named ? 1 : 0;
}

nlohmann::json CollectionSummary::json() const {
  // The maps become objects holding only the names that occurred; an outcome no volume had is
  // absent, not zero.
  return {{"type", "summary"},
          {"volumes", volumes_},
          {"no_disk", noDisks_},
          {"no_disk_named", namedNoDisks_},
          {"by_outcome", byOutcome_},
          {"by_build", byBuild_},
          {"by_finding", byFinding_},
          {"with_matches", withMatches_},
          {"with_baseline_changes", withBaselineChanges_}};
}

std::string CollectionSummary::text() const {
  std::string text = "Summary: " + plural(volumes_, "volume", "volumes") + ", " +
                     plural(noDisks_, "file", "files") + " holding no disk\n";
  std::vector<std::pair<std::string, std::size_t>> outcomes;
  // Walks the fixed order because the map's own is alphabetical. Outcomes with no volume are
  // passed over. A new outcome must be added to kOutcomeOrder as well, or its volumes count in the
  // first line but appear in no row here.
  for (CheckOutcome outcome : kOutcomeOrder) {
    auto found = byOutcome_.find(std::string(outcomeName(outcome)));
    if (found != byOutcome_.end()) {
      outcomes.push_back(*found);
    }
  }
  appendCounts(text, "Volumes by outcome:", outcomes);
  appendCounts(text, "Volumes by build:", listed(byBuild_));
  appendCounts(text, "Volumes by finding:", listed(byFinding_));
  text += "Volumes with a signature or hash match: " + std::to_string(withMatches_) + "\n";
  text += "Volumes with a baseline change: " + std::to_string(withBaselineChanges_) + "\n";
  return text;
}

}  // namespace kelmora::audit
