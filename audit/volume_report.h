// SPDX-License-Identifier: GPL-3.0-or-later
// What kelmora-audit found on one volume, or why a file held none: the one
// record every output (text, JSON Lines, TSV, HTML, summary) is written from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::audit {

// The check's own ending, as kelmora with the version taken from the drive
// gives it on the same drive.
enum class CheckOutcome { AllClear, Warning, Danger, NoSystemFiles, NotChecked, Error };

// One of the three system files as the check's search finds it in the root.
struct SystemFile {
  std::string role;  // "COMMAND.COM", "system file A", "system file B"
  bool found = false;
  std::string name;  // as the directory holds it
  std::uint32_t size = 0;
  std::string date;        // MM/DD/YY
  std::string time;        // HH:MM:SS
  std::string attributes;  // "RHSA" letters set, "-" for each clear
  std::string sha256;      // lower-case hex; empty when the content cannot be read
  std::string unreadable;  // why the content cannot be read; empty when it was
};

enum class BuildKind { Match, Nearest, Unknown };

// The build the three files are: identification's own result.
struct Build {
  BuildKind kind = BuildKind::Unknown;
  std::string source;                    // "table" or "catalogue"
  std::string title;                     // "PC-DOS, version 3.3"
  std::vector<std::string> differences;  // for the nearest: what differs, one line each
};

// A volume without system files whose three files match no build: nothing
// to name as its build.
inline bool isDataDisk(CheckOutcome outcome, const Build& build) {
  return outcome == CheckOutcome::NoSystemFiles && build.kind != BuildKind::Match;
}

enum class BaselineState { Same, Changed, Missing, New };

struct BaselineItem {
  std::string item;  // the baseline's own item name, as its line gives it
  BaselineState state = BaselineState::Same;
  std::string detail;  // what changed, for a person
};

// A boot-record finding: never a guess at a cause, only what was seen.
struct Finding {
  std::string kind;    // "boot-copy", "bad-clusters", "boot-signature", "boot-bpb", ...
  std::string object;  // what it was found in: "sector 20", "FAT", "boot sector"
  std::string text;    // one line for a person
  std::optional<std::uint64_t> sector;  // counting from 0, where it names one
};

// A signature (YARA rule) or hash-list line that matched an object.
struct SignatureMatch {
  std::string source;  // "rules" or "hashes"
  std::string name;    // the rule's or the hash line's name
  std::string object;  // "COMMAND.COM", "boot sector", "master boot record", a path on the volume
};

struct VolumeReport {
  // What it is.
  std::string path;              // as given or walked
  std::string container;         // "raw", "VHD", "zip", ... ; "directory" for a host folder
  std::optional<int> partition;  // the partition number, none for a whole-disk volume
  std::string fatType;           // "FAT12", "FAT16", "FAT32"; empty on a directory drive
  std::string oemName;
  std::string label;
  std::string serial;          // "1234-ABCD"; empty when the volume records none
  bool hasBootRecords = true;  // false on a directory drive, which has none

  std::array<SystemFile, 3> files;
  Build build;
  CheckOutcome outcome = CheckOutcome::NotChecked;
  // The check's final screen, 80 x 25 cells of character (code page 437) and
  // attribute, row by row; empty when no check ran.
  std::vector<std::uint16_t> screen;  // character | attribute << 8

  std::vector<BaselineItem> baseline;  // with --baseline
  std::vector<Finding> findings;
  std::vector<SignatureMatch> matches;
  std::vector<std::string> notes;  // what could not be done, said not guessed
};

// A path that holds no disk, with the reason, for the reports.
struct NoDisk {
  std::string path;
  std::string reason;
  bool named = false;  // named directly (or a damaged container): sets exit bit 4
};

}  // namespace kelmora::audit
