// SPDX-License-Identifier: GPL-3.0-or-later
// The TSV table of a collection.
#include "audit/tsv_report.h"

#include <algorithm>

#include "audit/collection_summary.h"
#include "audit/report_json.h"
#include "audit/text_escapes.h"

namespace kelmora::audit {

namespace {

// Puts the separator before each part but the first, so no parts give an empty text. Empty parts
// keep their separators: "a", "" and "b" joined by tabs give two tabs in a row, which is what
// holds the later cells of a row in their columns.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    text += (index == 0 ? "" : separator) + parts[index];
  }
  return text;
}

}  // namespace

// The order here must match the order in which volumeText adds its cells: 10 for the volume, 5 for
// each of the three files, then 5 lists, 30 in all. Nothing ties the two together but the tests,
// so a column is added in both places. The list is built at the first call and the reference stays
// good afterwards.
const std::vector<std::string>& tsvColumns() {
  static const std::vector<std::string> columns = {"path",
                                                   "container",
                                                   "partition",
                                                   "fat_type",
                                                   "oem_name",
                                                   "label",
                                                   "serial",
                                                   "outcome",
                                                   "build_kind",
                                                   "build",
                                                   "command_com",
                                                   "command_size",
                                                   "command_date",
                                                   "command_time",
                                                   "command_sha256",
                                                   "system_a",
                                                   "system_a_size",
                                                   "system_a_date",
                                                   "system_a_time",
                                                   "system_a_sha256",
                                                   "system_b",
                                                   "system_b_size",
                                                   "system_b_date",
                                                   "system_b_time",
                                                   "system_b_sha256",
                                                   "build_differences",
                                                   "findings",
                                                   "matches",
                                                   "baseline_changes",
                                                   "notes"};
  return columns;
}

// Flushed before any worker is forked, so no copy of it waits in a child.
TsvOutput::TsvOutput(std::ostream& out) : StreamOutput(out) {
  // Written at construction, so a collection without a single volume still gives a table with its
  // header.
  out_ << joined(tsvColumns(), "\t") << '\n';
  out_.flush();
}

std::string TsvOutput::volumeText(const VolumeReport& report) const {
  // The values go in raw; they are escaped together once the row is complete.
  std::vector<std::string> cells = {
      report.path,
      report.container,
      report.partition ? std::to_string(*report.partition) : "",
      report.fatType,
      report.oemName,
      report.label,
      report.serial,
      std::string(outcomeName(report.outcome)),
      std::string(buildKindName(report.build.kind)),
      report.build.title,
  };
  // The array's order decides the columns: its first file fills the command_ cells, the next two
  // system_a and system_b.
  for (const SystemFile& file : report.files) {
    // A missing file still adds its five cells, or the later ones would slip to the left. Its size
    // is left empty since "0" would read as an empty file.
    cells.push_back(file.found ? file.name : "");
    cells.push_back(file.found ? std::to_string(file.size) : "");
    cells.push_back(file.date);
    cells.push_back(file.time);
    cells.push_back(file.sha256);
  }
  cells.push_back(joined(report.build.differences, "; "));
  std::vector<std::string> findings;
  for (const Finding& finding : report.findings) {
    findings.push_back(finding.kind + " " + finding.object);
  }
  cells.push_back(joined(findings, "; "));
  std::vector<std::string> matches;
  for (const SignatureMatch& match : report.matches) {
    matches.push_back(match.source + " " + match.name + " in " + match.object);
  }
  cells.push_back(joined(matches, "; "));
  std::vector<std::string> changes;
  for (const BaselineItem& item : report.baseline) {
    // Items that are the same are left out, so an empty cell means either no baseline or no
    // change.
    if (item.state != BaselineState::Same) {
      changes.push_back(item.item + " " + std::string(baselineStateName(item.state)));
    }
  }
  cells.push_back(joined(changes, "; "));
  cells.push_back(joined(report.notes, "; "));
  // Escaping comes after the lists are joined and before the tabs and the line end are added: done
  // later, it would escape the row's own separators too.
  for (std::string& cell : cells) {
    cell = tsvField(cell);
  }
  return joined(cells, "\t") + "\n";
}

}  // namespace kelmora::audit
