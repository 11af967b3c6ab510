// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and checking the KELMORA_* settings, through one table of variable,
// reader and accepted text. A set but malformed value gives one line naming
// the variable and what it accepts.
#include "platform/host/settings.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>

namespace kelmora::platform {

namespace {

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Cut after `limit` bytes, with control bytes replaced.
std::string cleaned(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text.substr(0, limit)) out.push_back(isControl(c) ? '?' : c);
  if (text.size() > limit) out += "...";
  return out;
}

std::string complaint(const std::string& variable, std::string_view value,
                      const std::string& accepted) {
  return variable + "=\"" + shownValue(value) + "\" is not accepted: " + accepted;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of one to three digits up to 255.
std::optional<std::uint8_t> byteNumber(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// MAJOR.MINOR as function 30h returns it (AL major, AH minor). The minor is
// in DOS's two-digit notation: "3.3" is 3.30, "4" is 4.00.
std::optional<std::uint16_t> dosVersion(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::optional<std::uint8_t> major = byteNumber(text.substr(0, dot));
  if (!major) return std::nullopt;
  unsigned minor = 0;
  if (dot != std::string_view::npos) {
    const std::string_view digits = text.substr(dot + 1);
    if (digits.empty() || digits.size() > 2 || !isDigit(digits[0]) ||
        (digits.size() == 2 && !isDigit(digits[1]))) {
      return std::nullopt;
    }
    minor = static_cast<unsigned>(digits[0] - '0') * 10;
    if (digits.size() == 2) minor += static_cast<unsigned>(digits[1] - '0');
  }
  return static_cast<std::uint16_t>(*major | (minor << 8));
}

std::optional<ScreenMode> screenMode(std::string_view text) {
  if (text == "terminal") return ScreenMode::Terminal;
  if (text == "text") return ScreenMode::Text;
  if (text == "cells") return ScreenMode::Cells;
  return std::nullopt;
}

std::optional<StatusMode> statusMode(std::string_view text) {
  if (text == "dos") return StatusMode::Dos;
  if (text == "verdict") return StatusMode::Verdict;
  return std::nullopt;
}

std::optional<char> driveLetter(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  const char c = text[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 0x20);
  if (c >= 'A' && c <= 'Z') return c;
  return std::nullopt;
}

// A byte count: decimal digits with an optional K, M or G (binary units),
// the whole at most 2^63 bytes.
std::optional<std::uint64_t> byteCount(std::string_view text) {
  unsigned shift = 0;
  if (!text.empty()) {
    const char unit = text.back();
    shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
    if (shift != 0) text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  constexpr std::uint64_t kMost = 1ull << 63;
  if (value > (kMost >> shift)) return std::nullopt;
  return value << shift;
}

// The readers of the table below: each stores an accepted value into the
// settings and tells false for a malformed one. `drive` is the letter's
// index for the drive settings, 0 for the others.
bool readDosVersion(const char* value, std::size_t, Settings& settings) {
  if (std::string_view(value) == "auto") return true;
  const auto version = dosVersion(value);
  if (!version) return false;
  settings.dosVersion = *version;
  settings.versionFromDrive = false;
  return true;
}

bool readDataFile(const char* value, std::size_t, Settings& settings) {
  // Only a regular file can be the table: a directory, a device such as
  // /dev/null or a FIFO would read as no table, or wait for ever.
  struct stat status {};
  if (::stat(value, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  settings.dataFile = value;
  return true;
}

bool readDrive(const char* value, std::size_t drive, Settings& settings) {
  if (*value == '\0') return false;
  settings.drives[drive] = value;
  return true;
}

// The reader of a setting whose parsed value is stored as it is.
template <auto parse, auto field>
bool readInto(const char* value, std::size_t, Settings& settings) {
  const auto parsed = parse(std::string_view(value));
  if (!parsed) return false;
  settings.*field = *parsed;
  return true;
}

// One setting: its variable (for the drives, the stem that each letter A to
// Z completes), its reader, and what the error line says it accepts.
struct SettingRule {
  const char* variable = nullptr;
  bool perDrive = false;
  bool (*read)(const char* value, std::size_t drive, Settings& settings) = nullptr;
  const char* accepts = nullptr;
};

// Read in this order; the first malformed value is the one reported.
constexpr SettingRule kSettingRules[] = {
    {"KELMORA_DOS_VERSION", false, readDosVersion,
     "a DOS version MAJOR.MINOR with the minor in DOS's two-digit notation, such as 3.30, 6.22, "
     "3.3 (3.30) or 4 (4.00), major 0 to 255; or auto, the version taken from the drive"},
    {"KELMORA_DAT", false, readDataFile,
     "the path of an existing regular file, the reference table"},
    {"KELMORA_DRIVE_", true, readDrive,
     "the path of a host directory, a FAT disk image or a block device"},
    {"KELMORA_DEFAULT_DRIVE", false, readInto<driveLetter, &Settings::defaultDrive>,
     "one drive letter, A to Z"},
    {"KELMORA_VIDEO_MODE", false, readInto<byteNumber, &Settings::videoMode>,
     "a BIOS video mode number 0 to 255 (3 colour 80x25, 7 monochrome 80x25, 2 grey 80x25, 0 "
     "and 1 40-column)"},
    {"KELMORA_SCREEN", false, readInto<screenMode, &Settings::screen>, "terminal, text or cells"},
    {"KELMORA_STATUS", false, readInto<statusMode, &Settings::status>,
     "dos (the check's own statuses) or verdict (0 clean, 1 danger or warning, 4 not checked, 3 "
     "error)"},
    {"KELMORA_UNPACK_LIMIT", false, readInto<byteCount, &Settings::unpackLimit>,
     "the most bytes unpacked from one compressed stream or archive entry: a number with an "
     "optional K, M or G suffix, such as 64G"},
};

}  // namespace

std::string shownValue(std::string_view value) { return cleaned(value, 60); }

std::string shownReason(std::string_view reason, std::string_view value) {
  const std::size_t suffix = value.rfind('@');
  const std::string_view path = suffix == std::string_view::npos || suffix == 0
                                    ? std::string_view()
                                    : value.substr(0, suffix);
  std::string out;
  for (std::size_t at = 0; at < reason.size();) {
    const std::string_view rest = reason.substr(at);
    if (!value.empty() && rest.substr(0, value.size()) == value) {
      out += shownValue(value);
      at += value.size();
    } else if (!path.empty() && rest.substr(0, path.size()) == path) {
      out += shownValue(path);
      at += path.size();
    } else {
      out.push_back(isControl(reason[at]) ? '?' : reason[at]);
      ++at;
    }
  }
  return cleaned(out, 300);
}

SettingsReading readSettings(const EnvironmentLookup& lookup, bool standardOutputIsTerminal) {
  SettingsReading reading;
  reading.settings.screen = standardOutputIsTerminal ? ScreenMode::Terminal : ScreenMode::Text;
  for (const SettingRule& rule : kSettingRules) {
    const std::size_t variables = rule.perDrive ? reading.settings.drives.size() : 1;
    for (std::size_t drive = 0; drive < variables; ++drive) {
      std::string variable = rule.variable;
      if (rule.perDrive) variable.push_back(static_cast<char>('A' + drive));
      const char* value = lookup(variable.c_str());
      if (value == nullptr) continue;
      if (!rule.read(value, drive, reading.settings)) {
        reading.error = complaint(variable, value, rule.accepts);
        return reading;
      }
    }
  }
  return reading;
}

}  // namespace kelmora::platform
