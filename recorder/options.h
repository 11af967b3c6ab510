// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of kelmora-record: named options and an optional drive,
// checked before anything is looked up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/recorder.h"

namespace kelmora::recorder {

enum class Action { Record, Identify, Baseline, Help, Version };

struct Options {
  Action action = Action::Record;
  RecordRequest request;
  // --dos-version as function 30h returns it (AL major, AH minor); none: the
  // emulated DOS's own version.
  std::optional<std::uint16_t> dosVersion;
  // --identify: the drives ("A:" to "F:") and paths (a directory or disk
  // image) to identify; none: the current drive. --format=tsv for scripts.
  // --baseline: at most one, the drive ("A:" to "F:") or path the baseline
  // is taken of (the system files named in request.sysAName and sysBName).
  std::vector<std::string> targets;
  bool tsv = false;
  // --add-to: the host path of a table the record is added to; empty: the
  // record goes to standard output.
  std::string addTo;
};

struct OptionsReading {
  Options options;
  std::string error;  // empty, or what is wrong (a usage error)
  // Empty, or why the host path given as the drive cannot be used: a line of
  // its own, not a usage error.
  std::string refusal;
};

// What the host makes of a drive operand that is not a drive the checker
// takes: the drive ("A:") it maps a host path to, or why it refuses one;
// both empty when the operand is no host path.
struct DriveOperand {
  std::string drive;
  std::string refusal;
};
using DriveOperandMapper = std::function<DriveOperand(const std::string& operand)>;

OptionsReading readOptions(const std::vector<std::string>& arguments,
                           const DriveOperandMapper& mapOperand = {});

// MAJOR.MINOR with the minor in DOS's two-digit notation, as the
// KELMORA_DOS_VERSION setting takes it: "3.30", "3.3" (3.30), "4" (4.00).
std::optional<std::uint16_t> parseDosVersion(std::string_view text);

std::string helpText();
std::string versionText();

}  // namespace kelmora::recorder
