// SPDX-License-Identifier: GPL-3.0-or-later
// What identification prints for a drive: lines for a person, or
// tab-separated lines with fixed columns for scripts.
#pragma once

#include <string>

#include "identify/identification.h"

namespace kelmora::identify {

// Lines for a person: every record that matches fully, or the statement
// that none does and the nearest records with what differs, file by file.
// `drive` is the drive or path as the user named it.
std::string textReport(const std::string& drive, const DriveReport& report);

// osName and the version as the check shows it: "PC-DOS, version 3.3".
std::string recordTitleOf(const KnownRecord& record);

std::string tsvHeader();
// One line per listed record: the drive, match or near, the source, osName,
// the version, and for the size, date and time of each of the three files
// the verdict, the value found (empty when the file is missing) and the
// value listed.
std::string tsvLines(const std::string& drive, const DriveReport& report);

}  // namespace kelmora::identify
