// SPDX-License-Identifier: GPL-3.0-or-later
// What identification prints for a drive: lines for a person, or
// tab-separated lines with fixed columns for scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "identify/identification.h"

namespace kelmora::identify {

// Lines for a person: every record that matches fully, or the statement
// that none does and the nearest records with what differs, file by file.
// `drive` is the drive or path as the user named it.
std::string textReport(const std::string& drive, const DriveReport& report);

// What differs between a listed record and the drive, one line per file
// ("IBMBIO.COM: size 22101, listed 22100"), names shown as textReport shows them.
std::vector<std::string> differenceLines(const ListedRecord& listed);

// A name or value from a table or a drive, fit for a terminal and one line:
// its UTF-8 kept, control bytes, the C1 controls and bytes that are no UTF-8
// shown as \xNN.
std::string shownText(std::string_view text);

// osName and the version as the check shows it: "PC-DOS, version 3.3".
std::string recordTitleOf(const KnownRecord& record);

std::string tsvHeader();
// One line per listed record: the drive, match or near, the source, osName,
// the version, and for the size, date and time of each of the three files
// the verdict, the value found (empty when the file is missing) and the
// value listed.
std::string tsvLines(const std::string& drive, const DriveReport& report);

}  // namespace kelmora::identify
