// SPDX-License-Identifier: GPL-3.0-or-later
// DOS path rules for the emulated DOS: drive prefix, backslash separators,
// "." and "..", 8.3 names and the * and ? wildcards of find first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::platform {

// A name in the 11-character form of a DOS directory entry: 8 name
// characters and 3 extension characters, blank padded, upper case; '?' in a
// pattern stands for any character, blank padding included.
using PackedName = std::array<char, 11>;

struct DosPath {
  int drive = -1;                      // 0 for A: to 25 for Z:, -1 for the current drive
  std::vector<std::string> directory;  // components from the root, as "NAME.EXT"
  PackedName pattern{};                // the last component
};

// A character DOS accepts in a file name: letters (lower case counts as its
// capital), digits, ! # $ % & ' ( ) - @ ^ _ ` { } ~ and the codes 80h to FFh.
bool isDosNameCharacter(unsigned char c);

// Parses a name or pattern the way DOS does: split at the dot, characters
// beyond 8 and 3 ignored, '*' fills the rest of its part with '?'. nullopt for
// an empty name part, a second dot, a wildcard where none is allowed or a
// character DOS refuses.
std::optional<PackedName> packDosName(std::string_view name, bool wildcards);

// "NAME.EXT" (or "NAME") from the packed form, without blanks.
std::string unpackDosName(const PackedName& packed);

// The entry name a host name shows as: only names that fit 8.3 exactly (at
// most 8 and 3 characters, at most one dot, DOS characters below 80h only, as
// host names are UTF-8) are visible, upper-cased; nullopt for the others.
std::optional<std::string> dosNameForHost(std::string_view hostName);

// Whether an entry name (8.3 form without blanks) matches a packed pattern;
// letters compare without regard to case.
bool matchesPattern(const PackedName& pattern, std::string_view entryName);

// Find first's attribute rule: hidden, system and directory entries need
// their bit in the mask; a mask whose low byte is exactly the volume label
// bit finds only the label, and every other search never finds it.
bool attributesQualify(std::uint8_t entryAttributes, std::uint16_t mask);

// Splits a find-first path. "." is dropped, ".." goes up one level and stays
// at the root, '/' is an ordinary (and refused) character. nullopt for a
// malformed drive prefix, an empty or invalid component, or no last name.
std::optional<DosPath> parseDosPath(std::string_view path);

}  // namespace kelmora::platform
