// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): kelmora-audit's per-volume records as a
// collection's tests need them, each with the check's final screen as the
// check draws it: a genuine PC-DOS 3.3 drive, a tampered one with its blinking
// danger line, one without system files, and a file that holds no disk.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit/volume_report.h"
#include "platform/screen/cp437.h"
#include "testing/expected_screens.h"

namespace kelmora::testing {

// The code page 437 code of each glyph's UTF-8 form (a blank for code 0's).
inline std::map<std::string, std::uint8_t> cp437Codes() {
  std::map<std::string, std::uint8_t> codes;
  for (unsigned code = 255; code >= 1; --code) {
    codes[std::string(platform::cp437ToUtf8(static_cast<std::uint8_t>(code)))] =
        static_cast<std::uint8_t>(code);
  }
  return codes;
}

// An 80x25 screen of the UTF-8 rows from the top, the rest blank, and the
// attributes of the rows given (two hex digits a cell), the rest 07h.
inline std::vector<std::uint16_t> screenOf(const std::vector<std::string>& rows,
                                           const std::map<int, std::string>& attributes = {}) {
  static const std::map<std::string, std::uint8_t> codes = cp437Codes();
  std::vector<std::uint16_t> screen(80 * 25, 0x0720);
  for (std::size_t row = 0; row < rows.size() && row < 25; ++row) {
    std::size_t column = 0;
    for (std::size_t at = 0; at < rows[row].size() && column < 80; ++column) {
      std::size_t length = 1;
      while (!codes.contains(rows[row].substr(at, length))) {
        if (++length > 3) throw std::invalid_argument("not a code page 437 glyph: " + rows[row]);
      }
      screen[row * 80 + column] =
          static_cast<std::uint16_t>(0x0700 | codes.at(rows[row].substr(at, length)));
      at += length;
    }
  }
  for (const auto& [row, hex] : attributes) {
    for (std::size_t column = 0; column < 80 && column * 2 + 1 < hex.size(); ++column) {
      auto attribute =
          static_cast<std::uint16_t>(std::stoul(hex.substr(column * 2, 2), nullptr, 16));
      std::uint16_t& cell = screen[static_cast<std::size_t>(row) * 80 + column];
      cell = static_cast<std::uint16_t>((cell & 0xFFu) | attribute << 8u);
    }
  }
  return screen;
}

// The three system files of the worked example's PC-DOS 3.3 drive.
inline std::array<audit::SystemFile, 3> exampleFiles(std::uint32_t shellSize = 25000) {
  return {{
      {"COMMAND.COM", true, "COMMAND.COM", shellSize, "01/02/88", "10:00:00", "---A",
       std::string(64, 'c'), ""},
      {"system file A", true, "SYSFILEA.COM", 22000, "01/02/88", "10:00:00", "RHS-",
       std::string(64, 'a'), ""},
      {"system file B", true, "SYSFILEB.COM", 30000, "01/02/88", "10:00:00", "RHS-",
       std::string(64, 'b'), ""},
  }};
}

// A floppy image's volume, facts filled in.
inline audit::VolumeReport floppyVolume(const std::string& path) {
  audit::VolumeReport report;
  report.path = path;
  report.container = "raw";
  report.fatType = "FAT12";
  report.oemName = "MSDOS5.0";
  report.label = "SYSTEM";
  report.serial = "1234-ABCD";
  return report;
}

// The genuine drive: its build matched, all clear.
inline audit::VolumeReport genuineVolume(const std::string& path) {
  audit::VolumeReport report = floppyVolume(path);
  report.files = exampleFiles();
  report.build = {audit::BuildKind::Match, "table", "PC-DOS, version 3.3", {}};
  report.outcome = audit::CheckOutcome::AllClear;
  report.screen = screenOf(belowTitleBox(exampleAllClearRows()));
  return report;
}

// The tampered drive: COMMAND.COM 100 bytes longer and restamped, the
// nearest build, the danger screen (scrolled up one row) with its blinking
// line on row 20.
inline audit::VolumeReport tamperedVolume(const std::string& path) {
  audit::VolumeReport report = floppyVolume(path);
  report.files = exampleFiles(25100);
  report.files[0].date = "05/01/88";
  report.files[0].time = "09:30:00";
  report.build = {
      audit::BuildKind::Nearest,
      "table",
      "PC-DOS, version 3.3",
      {"COMMAND.COM: size 25100, not 25000", "COMMAND.COM: date 05/01/88, not 01/02/88"}};
  report.outcome = audit::CheckOutcome::Danger;
  std::vector<std::string> rows = titleBoxRows();
  rows.erase(rows.begin());
  for (const std::string& row : longerShellDangerRows()) rows.push_back(row);
  report.screen = screenOf(rows, longerShellDangerAttributes());
  return report;
}

// A data floppy: no system files; a boot-record finding.
inline audit::VolumeReport dataVolume(const std::string& path) {
  audit::VolumeReport report = floppyVolume(path);
  report.files = {{{"COMMAND.COM", false, "", 0, "", "", "", "", ""},
                   {"system file A", false, "", 0, "", "", "", "", ""},
                   {"system file B", false, "", 0, "", "", "", "", ""}}};
  report.outcome = audit::CheckOutcome::NoSystemFiles;
  std::vector<std::string> rows = titleBoxRows();
  rows.insert(rows.end(), {"", ""});
  for (const std::string& row : usageRows("drive A:")) rows.push_back(row);
  report.screen = screenOf(rows);
  report.findings.push_back({"boot-copy", "sector 20",
                             "a copy of the boot sector in sector 20 (cylinder 0, head 1, "
                             "sector 3)",
                             20});
  report.notes.push_back("label \"SYSTEM\tDISK\" holds a tab");
  return report;
}

inline audit::NoDisk unreadableFile(const std::string& path, bool named = false) {
  return {path, "holds no FAT volume", named};
}

}  // namespace kelmora::testing
