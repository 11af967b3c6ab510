// SPDX-License-Identifier: GPL-3.0-or-later
// What kelmora and kelmora-record say about themselves, in the GNU form: the
// --version text, and the lines that end --help with where to report bugs.
#pragma once

#include <string>
#include <string_view>

namespace kelmora::platform {

// The program's name and the release (a program other than kelmora names
// the package in parentheses), then the copyright, licence and no-warranty
// lines.
std::string versionNotice(std::string_view program);

// "Report bugs to: ADDRESS" and the home page line, as the packager set them.
std::string bugReportLines();

}  // namespace kelmora::platform
