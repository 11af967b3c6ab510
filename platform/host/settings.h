// SPDX-License-Identifier: GPL-3.0-or-later
// The host settings, read from KELMORA_* environment variables.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

enum class ScreenMode { Terminal, Text, Cells };

// Which exit statuses the program gives: the check's own (0, 3 after an
// "Error" report) or ones that tell its outcome.
enum class StatusMode { Dos, Verdict };

struct Settings {
  std::uint16_t dosVersion = 0x1E03;  // as function 30h returns it: AL major, AH minor
  // KELMORA_DOS_VERSION unset or auto: the program takes the version from the
  // drive before the check runs; dosVersion is the answer when it cannot.
  bool versionFromDrive = true;
  std::array<std::string, 26> drives;  // KELMORA_DRIVE_A..Z; empty: no such drive
  std::string dataFile;                // KELMORA_DAT: the table's host path; empty: unset
  char defaultDrive = 'C';
  std::uint8_t videoMode = 3;
  ScreenMode screen = ScreenMode::Text;
  StatusMode status = StatusMode::Dos;
  // KELMORA_UNPACK_LIMIT: the most bytes unpacked from one compressed stream
  // or archive entry.
  std::uint64_t unpackLimit = kDefaultUnpackLimit;
};

struct SettingsReading {
  Settings settings;
  std::string error;  // empty, or the one line for standard error
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

SettingsReading readSettings(const EnvironmentLookup& lookup, bool standardOutputIsTerminal);

// A setting's value as a message may show it: control bytes replaced by '?',
// cut after 60 characters.
std::string shownValue(std::string_view value);
// A reason given about a setting's value, made fit for one line: each place
// that quotes the value (or the path before its partition suffix) shown as
// shownValue shows it, every other control byte replaced, and the whole cut
// after 300 characters.
std::string shownReason(std::string_view reason, std::string_view value);

}  // namespace kelmora::platform
