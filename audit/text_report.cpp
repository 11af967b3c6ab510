// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a volume's block: the header line with the outcome, then the lines
// of findings, matches, baseline changes and notes, then the facts.
#include "audit/text_report.h"

#include "identify/report.h"
#include "platform/screen/cp437.h"
#include "platform/screen/screen_grid.h"

namespace kelmora::audit {

namespace {

using identify::shownText;

// Builds the report as strings, one small function for each kind of line, and volumeBlock joins
// them in a fixed order: heading, problems, check, build, files, volume and notes, with the screen
// last. Nothing is printed here and no state is kept between calls. Names and values read from the
// volume go through shownText before they join a line, while screen cells are converted from code
// page 437 by screenRows. outcomeWords and screenRows can also be called on their own.
std::string baselineStateName(BaselineState state) {
  switch (state) {
    case BaselineState::Same:
      return "same";
    case BaselineState::Changed:
      return "changed";
    case BaselineState::Missing:
      return "missing";
    case BaselineState::New:
      return "new";
  }
  // Reached only by a value outside the cases above, which is then reported as a change instead of
  // passing as the same.
  return "changed";
}

// What the outcome means, for the line under the header.
std::string outcomeSentence(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::AllClear:
      return "the check found the sizes and stamps its table lists";
    case CheckOutcome::Warning:
      return "the check warned that a stamp or a size differs from its table, and ended all "
             "clear";
    case CheckOutcome::Danger:
      return "the check gave its danger warning: the sizes are not those its table lists";
    case CheckOutcome::NoSystemFiles:
      return "the check found no system files in the root";
    case CheckOutcome::NotChecked:
      return "the check could not compare: no table, a read error in it, or no record for the "
             "version";
    case CheckOutcome::Error:
      return "the check did not end normally";
  }
  return "";
}

// The partition number appears only when one is set, as in "disk.img partition 2: danger".
std::string volumeHeading(const VolumeReport& volume) {
  std::string heading = shownText(volume.path);
  if (volume.partition) heading += " partition " + std::to_string(*volume.partition);
  return heading + ": " + outcomeWords(volume.outcome) + "\n";
}

// The problems, each a line: boot-record findings, matches, baseline items
// that are not the same.
std::string problemLines(const VolumeReport& volume) {
  // Stays empty when there are no findings or matches and the baseline items are all the same, so
  // the block then goes straight from the heading to the check line.
  std::string lines;
  for (const Finding& finding : volume.findings) {
    lines += "  finding: " + shownText(finding.text) + "\n";
  }
  for (const SignatureMatch& match : volume.matches) {
    lines += "  match: " + shownText(match.name) + " (" + shownText(match.source) + ") in " +
             shownText(match.object) + "\n";
  }
  for (const BaselineItem& item : volume.baseline) {
    if (item.state == BaselineState::Same) continue;
    lines += "  baseline: " + shownText(item.item) + " " + baselineStateName(item.state);
    // The detail is optional: the line ends after the state, or goes on with a colon and the
    // detail.
    lines += item.detail.empty() ? "\n" : ": " + shownText(item.detail) + "\n";
  }
  return lines;
}

std::string volumeLine(const VolumeReport& volume) {
  // That it has no boot records is the boot-record analysis's own note.
  if (volume.container == "directory") return "  volume: a host directory\n";
  // Empty fields are left out with their commas. A volume with no container name and just the
  // label WORK gives: volume: disk, label "WORK".
  std::string line =
      "  volume: " + (volume.container.empty() ? "disk" : shownText(volume.container));
  if (!volume.fatType.empty()) line += ", " + shownText(volume.fatType);
  if (!volume.oemName.empty()) line += ", OEM name \"" + shownText(volume.oemName) + "\"";
  if (!volume.label.empty()) line += ", label \"" + shownText(volume.label) + "\"";
  if (!volume.serial.empty()) line += ", serial " + shownText(volume.serial);
  return line + "\n";
}

std::string fileLine(const SystemFile& file) {
  std::string line = "  " + file.role + ": ";
  // The other fields are not used for a file that was not found.
  if (!file.found) return line + "not found\n";
  line += shownText(file.name) + ", " + std::to_string(file.size) + " bytes, " +
          shownText(file.date) + " " + shownText(file.time) + ", attributes " +
          shownText(file.attributes);
  // The digest and the reason for unreadable content are tested separately, so a line can carry
  // either, both or neither.
  if (!file.sha256.empty()) line += ", SHA-256 " + shownText(file.sha256);
  if (!file.unreadable.empty()) line += ", content unreadable: " + shownText(file.unreadable);
  return line + "\n";
}

std::string buildLines(const Build& build) {
  // Any source other than "catalogue" is shown as KELMORA.DAT.
  const std::string where =
      build.source == "catalogue" ? "the catalogue BUILDS.DAT" : "KELMORA.DAT";
  switch (build.kind) {
    case BuildKind::Match:
      return "  build: " + shownText(build.title) + ", in " + where + "\n";
    // The heading line ends in a colon and the differences follow, indented two spaces deeper than
    // the block's own lines.
    case BuildKind::Nearest: {
      std::string lines = "  build: no known genuine build; the nearest is " +
                          shownText(build.title) + ", in " + where + ":\n";
      for (const std::string& difference : build.differences) {
        lines += "    " + shownText(difference) + "\n";
      }
      return lines;
    }
    // Leaves the switch for the closing line, which also serves a kind that has no case.
    case BuildKind::Unknown:
      break;
  }
  return "  build: no known build is near\n";
}

}  // namespace

// Used in the heading of a volume's block. A value without a case reads as "error", so it cannot
// pass for a clear result.
std::string outcomeWords(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::AllClear:
      return "all clear";
    case CheckOutcome::Warning:
      return "warning";
    case CheckOutcome::Danger:
      return "danger";
    case CheckOutcome::NoSystemFiles:
      return "no system files";
    case CheckOutcome::NotChecked:
      return "not checked";
    case CheckOutcome::Error:
      return "error";
  }
  return "error";
}

std::vector<std::string> screenRows(const std::vector<std::uint16_t>& screen) {
  constexpr int kColumns = platform::ScreenGrid::kColumns;
  std::vector<std::string> rows;
  // Takes whole rows only: cells left over at the end are dropped, and a screen shorter than one
  // row gives none. With 80 columns, 2000 cells would give 25 rows, the last starting at cell
  // 1920.
  for (std::size_t start = 0; start + kColumns <= screen.size(); start += kColumns) {
    std::size_t length = kColumns;
    const auto code = [&](std::size_t column) {
      // The low byte of a cell is its character code; the high byte is not used.
      return static_cast<std::uint8_t>(screen[start + column] & 0xFF);
    };
    while (length > 0 && platform::cp437IsBlank(code(length - 1))) --length;
    std::string row;
    for (std::size_t column = 0; column < length; ++column)
      platform::appendCp437(row, code(column));
    // A blank row is kept as an empty string so that the rows below it stay in place; blank rows
    // at the end are removed after the loop.
    rows.push_back(std::move(row));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string volumeBlock(const VolumeReport& volume) {
  std::string block = volumeHeading(volume);
  block += problemLines(volume);
  block += "  check: " + outcomeSentence(volume.outcome) + "\n";
  // A data disk has no build to name; identification's nearest means nothing there.
  block += isDataDisk(volume.outcome, volume.build) ? "  build: none: no system files\n"
                                                    : buildLines(volume.build);
  for (const SystemFile& file : volume.files) block += fileLine(file);
  block += volumeLine(volume);
  for (const std::string& note : volume.notes) block += "  note: " + shownText(note) + "\n";
  // The screen is left out when the outcome is all clear or no screen was stored. A stored screen
  // that is wholly blank still gets its "screen:" line, with no rows under it.
  if (volume.outcome != CheckOutcome::AllClear && !volume.screen.empty()) {
    block += "  screen:\n";
    for (const std::string& row : screenRows(volume.screen)) {
      // An empty row gets no indent, so the report has no lines made only of spaces.
      block += row.empty() ? "\n" : "    " + row + "\n";
    }
  }
  return block + "\n";
}

// Ends with a single line end, unlike a volume's block, which adds a blank line.
std::string noDiskLine(const NoDisk& noDisk) {
  return shownText(noDisk.path) + ": no disk: " + shownText(noDisk.reason) + "\n";
}

}  // namespace kelmora::audit
