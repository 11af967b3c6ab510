// SPDX-License-Identifier: GPL-3.0-or-later
// A baseline taken from a known-good volume: its three system files (entry
// and SHA-256 of the content) and its boot records by SHA-256, written as
// plain text one item a line, read back, and compared with a volume now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/volume.h"

namespace kelmora::content {

enum class BaselineItemKind { File, BootCode, BootBpb, MbrCode, PartitionTable };

enum class BaselineItemState {
  Present,     // read: its values are known
  Unreadable,  // there, but what it holds cannot be read; `reason` says why
  Missing,     // not there: a file not in the root, a parameter block the boot sector lacks
};

// One line of a baseline.
struct BaselineEntry {
  BaselineItemKind kind = BaselineItemKind::File;
  std::string name;  // the file's name; for the others their keyword ("boot-code")
  BaselineItemState state = BaselineItemState::Present;
  std::string reason;  // for an unreadable item
  // A file's entry as the check's search finds it, when it was found.
  bool hasEntry = false;
  std::uint32_t size = 0;
  std::string date;        // MM/DD/YY
  std::string time;        // HH:MM:SS
  std::string attributes;  // "RHSA", "-" for each bit clear
  std::string sha256;      // lower-case hex, for a present item

  bool operator==(const BaselineEntry&) const = default;
};

struct Baseline {
  std::vector<BaselineEntry> entries;
  bool operator==(const Baseline&) const = default;
};

// The baseline of a volume: the files named (in that order, each the first
// root entry of its name, as the check's search finds it), then on an image
// the boot sector's code area and parameter block and, on a partitioned
// disk, the master boot record's code and partition table. A folder has no
// boot records.
Baseline takeBaseline(Volume& volume, const std::vector<std::string>& fileNames);

// The baseline as its file holds it; `source` (the drive it was taken from)
// goes into a comment line.
std::string baselineText(const Baseline& baseline, const std::string& source);

struct BaselineReading {
  std::optional<Baseline> baseline;
  std::string error;  // "FILE:LINE: what is wrong"; empty when read
};
// `fileName` names the file in the errors.
BaselineReading parseBaseline(const std::string& text, const std::string& fileName);
// Reads and parses the file at a host path.
BaselineReading readBaselineFile(const std::string& path);

enum class BaselineState { Same, Changed, Missing, New };

// One item of the comparison, as the audit reports it.
struct BaselineComparison {
  std::string item;  // the item's name: the file's, or the keyword
  BaselineState state = BaselineState::Same;
  std::string detail;  // what changed, for a person; empty when the same
};

// Each item of `recorded` against the volume now, in the baseline's order,
// then the items only the volume has: the files of `currentFileNames` not
// in the baseline, boot records a baseline of a folder or a whole disk lacks.
std::vector<BaselineComparison> compareBaseline(const Baseline& recorded, Volume& volume,
                                                const std::vector<std::string>& currentFileNames);

}  // namespace kelmora::content
