// SPDX-License-Identifier: GPL-3.0-or-later
// Text from disks (names, labels) made safe for the TSV table and the HTML
// page: UTF-8 kept, everything else escaped or replaced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmora::audit {

// The length of the well-formed UTF-8 sequence at the front of the text, 0
// when there is none (a stray byte, an overlong form, a surrogate).
std::size_t utf8Length(std::string_view text);
// A field as a TSV cell: \\ \t \n \r for those bytes, \xNN for any other
// control byte, DEL, or byte outside well-formed UTF-8.
std::string tsvField(std::string_view text);
// Text for an HTML page: & < > " ' as references, control bytes (but the
// line end) and bytes outside well-formed UTF-8 as U+FFFD.
std::string htmlText(std::string_view text);

}  // namespace kelmora::audit
