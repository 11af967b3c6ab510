// SPDX-License-Identifier: GPL-3.0-or-later
// DOS path parsing, 8.3 names and wildcard matching for the emulated DOS.
#include "platform/dos_path.h"

#include <cstring>

#include "platform/platform_types.h"

namespace kelmora::platform {

namespace {

// Turns DOS paths into directory names and an 11-byte search pattern, and decides which directory
// entries fit that pattern. Names are compared in packed form: eight bytes of name and three of
// extension, padded with spaces, without the dot. Parsing packs each component strictly and
// unpacks directories again into one uniform spelling, while names coming from a drive are packed
// without checks just before they are compared. Attributes are judged separately from names, and
// host file names have their own stricter test that refuses what it would otherwise have to cut.
constexpr std::size_t kNameChars = 8;
constexpr std::size_t kExtensionChars = 3;

// Changes only a to z, so bytes from 80h up pass through whatever the locale.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Fills one part (name or extension) of a packed name from its characters.
bool packPart(std::string_view part, bool wildcards, char* out, std::size_t capacity) {
  std::size_t position = 0;
  bool starred = false;
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    const bool wildcard = c == '*' || c == '?';
    if (wildcard && !wildcards) return false;
    if (!wildcard && !isDosNameCharacter(byte)) return false;
    // Comes after the character checks, so a forbidden character is refused even where it would
    // have been cut off.
    if (starred || position >= capacity) continue;  // DOS ignores what does not fit
    if (c == '*') {
      for (; position < capacity; ++position) out[position] = '?';
      starred = true;
      continue;
    }
    out[position++] = upperAscii(c);
  }
  return true;
}

// The packed form of a directory entry's name as a drive gives it, without
// any check: "." and ".." keep their dots in the name part.
PackedName packEntryName(std::string_view name) {
  PackedName packed;
  packed.fill(' ');
  // Split at the first dot, "." would pack to eleven spaces and ".." to an extension of one dot.
  if (name == "." || name == "..") {
    std::memcpy(packed.data(), name.data(), name.size());
    return packed;
  }
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (std::size_t i = 0; i < base.size() && i < kNameChars; ++i) packed[i] = base[i];
  for (std::size_t i = 0; i < extension.size() && i < kExtensionChars; ++i) {
    packed[kNameChars + i] = extension[i];
  }
  return packed;
}

}  // namespace

bool isDosNameCharacter(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
  // separately.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Refuses an empty name, a leading dot and a second dot; "NAME." passes with a blank extension.
// Longer parts are cut, so "longfilename.text" packs as LONGFILE and TEX.
std::optional<PackedName> packDosName(std::string_view name, bool wildcards) {
  const std::size_t dot = name.find('.');
  if (dot == 0 || name.empty()) return std::nullopt;
  if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  PackedName packed;
  packed.fill(' ');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (!packPart(base, wildcards, packed.data(), kNameChars)) return std::nullopt;
  if (!packPart(extension, wildcards, packed.data() + kNameChars, kExtensionChars)) {
    return std::nullopt;
  }
  return packed;
}

// Each part ends at its first space, and a blank extension leaves out the dot as well.
std::string unpackDosName(const PackedName& packed) {
  std::string name;
  for (std::size_t i = 0; i < kNameChars && packed[i] != ' '; ++i) name.push_back(packed[i]);
  if (packed[kNameChars] != ' ') {
    name.push_back('.');
    for (std::size_t i = kNameChars; i < packed.size() && packed[i] != ' '; ++i) {
      name.push_back(packed[i]);
    }
  }
  return name;
}

// Refuses names that do not fit instead of cutting them, since two long host names could be cut to
// the same DOS name. Case is still folded, so "a.txt" and "A.TXT" both give "A.TXT".
std::optional<std::string> dosNameForHost(std::string_view hostName) {
  const std::size_t dot = hostName.find('.');
  const std::size_t baseLength = dot == std::string_view::npos ? hostName.size() : dot;
  if (baseLength == 0 || baseLength > kNameChars) return std::nullopt;
  if (dot != std::string_view::npos) {
    const std::size_t extensionLength = hostName.size() - dot - 1;
    if (extensionLength == 0 || extensionLength > kExtensionChars) return std::nullopt;
    // "A.B.C" gets past the length check, as "B.C" has three characters, and the loop below lets
    // dots through, so the second dot must be caught here.
    if (hostName.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  }
  std::string name;
  for (const char c : hostName) {
    const auto byte = static_cast<unsigned char>(c);
    // Stricter than isDosNameCharacter, which accepts bytes from 80h up.
    if (c != '.' && (byte >= 0x80 || !isDosNameCharacter(byte))) return std::nullopt;
    name.push_back(upperAscii(c));
  }
  return name;
}

bool matchesPattern(const PackedName& pattern, std::string_view entryName) {
  const PackedName name = packEntryName(entryName);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && upperAscii(pattern[i]) != upperAscii(name[i])) return false;
  }
  return true;
}

bool attributesQualify(std::uint8_t entryAttributes, std::uint16_t mask) {
  const bool isLabel = (entryAttributes & attribute::kVolumeLabel) != 0;
  // A mask of exactly the label bit asks for labels alone; with any other mask labels are left
  // out, even if the bit is among those set.
  if ((mask & 0xFF) == attribute::kVolumeLabel) return isLabel;
  if (isLabel) return false;
  constexpr std::uint8_t kSpecial = attribute::kHidden | attribute::kSystem | attribute::kDirectory;
  // Each special attribute of the entry must be allowed by the mask: a hidden directory fails a
  // mask of kDirectory alone. Other bits, such as read-only, do not matter.
  return (entryAttributes & kSpecial & ~mask) == 0;
}

std::optional<DosPath> parseDosPath(std::string_view path) {
  DosPath parsed;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = upperAscii(path[0]);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    parsed.drive = letter - 'A';
    path.remove_prefix(2);
  }
  if (path.find(':') != std::string_view::npos) return std::nullopt;
  // The backslash leaves no trace in the result: "C:DOS\X" and "C:\DOS\X" parse alike.
  if (!path.empty() && path.front() == '\\') path.remove_prefix(1);  // from the root

  // Every component but the last names a directory.
  for (std::size_t separator = path.find('\\'); separator != std::string_view::npos;
       separator = path.find('\\')) {
    const std::string_view component = path.substr(0, separator);
    path.remove_prefix(separator + 1);
    if (component == ".") continue;
    if (component == "..") {
      // At the root, ".." stays at the root.
      if (!parsed.directory.empty()) parsed.directory.pop_back();
      continue;
    }
    // Wildcards are refused in directories, and so is the empty component that a doubled backslash
    // makes.
    const std::optional<PackedName> packed = packDosName(component, false);
    if (!packed) return std::nullopt;
    parsed.directory.push_back(unpackDosName(*packed));
  }
  if (path == "." || path == "..") return std::nullopt;
  // The last part is always the pattern, so a path ending in a backslash, or a bare "C:", leaves
  // it empty and is refused.
  const std::optional<PackedName> pattern = packDosName(path, true);
  if (!pattern) return std::nullopt;
  parsed.pattern = *pattern;
  return parsed;
}

}  // namespace kelmora::platform
