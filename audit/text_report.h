// SPDX-License-Identifier: GPL-3.0-or-later
// The text report for a terminal: one block per volume, what is wrong first,
// then what the volume is, its three files, its build and the check's screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audit/volume_report.h"

namespace kelmora::audit {

// The outcome in words: "all clear", "warning", "danger", "no system files",
// "not checked", "error".
std::string outcomeWords(CheckOutcome outcome);

// The screen's rows as text (code page 437 as UTF-8), trailing blanks and
// the blank rows after the last one cut.
std::vector<std::string> screenRows(const std::vector<std::uint16_t>& screen);

// The volume's block, ended by a blank line. Every name and value taken
// from the volume is shown with its control bytes escaped.
std::string volumeBlock(const VolumeReport& volume);

// The line for a path that holds no disk.
std::string noDiskLine(const NoDisk& noDisk);

}  // namespace kelmora::audit
