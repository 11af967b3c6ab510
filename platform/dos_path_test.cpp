// SPDX-License-Identifier: GPL-3.0-or-later
// DOS path rules: name packing, host name visibility, wildcard matching, the
// attribute rule of find first and path splitting.
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include "platform/platform_types.h"

namespace kelmora::platform {
namespace {

// A refusal comes back as the six characters "(none)", which cannot equal any accepted name, since
// those have 11 characters with their blanks kept.
std::string packed(std::string_view name, bool wildcards) {
  const auto result = packDosName(name, wildcards);
  return result ? std::string(result->begin(), result->end()) : "(none)";
}

TEST(DosPathTest, PacksNamesAsDos) {
  struct Case {
    const char* name;
    bool wildcards;
    // Trailing blanks are part of the expected value: "README" needs five of them to fill 2 name
    // places and 3 extension places.
    const char* expected;
  } cases[] = {
      {"COMMAND.COM", false, "COMMAND COM"},
      {"command.com", false, "COMMAND COM"},
      {"IO.SYS", false, "IO      SYS"},
      {"README", false, "README     "},
      {"README.", false, "README     "},
      // Characters beyond 8 and 3 are ignored, as DOS ignores them.
      {"VERYLONGNAME.TEXT", false, "VERYLONGTEX"},
      {"*.*", true, "???????????"},
      {"*", true, "????????   "},
      {"IB*.C?M", true, "IB??????C?M"},
      {"A*B.COM", true, "A???????COM"},
      {"?", true, "?          "},
      {"*.COM", false, "(none)"},
      {"A?.COM", false, "(none)"},
      {".COM", true, "(none)"},
      {"", true, "(none)"},
      {"A.B.C", true, "(none)"},
      {"A/B", true, "(none)"},
      {"A B", true, "(none)"},
      {"A\"B", true, "(none)"},
      {"$#&!%'()-@.^_`", false, "$#&!%'()^_`"},
      {"{}~.~", false, "{}~     ~  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packed(c.name, c.wildcards), c.expected) << c.name;
  }
}

// Host names are taken whole or not at all, never cut to fit as packDosName cuts them: nine
// characters in "LONGNAME1.TXT" hide the file. "TRAIL." is hidden too, although packDosName
// accepts "README.", because the shown name would have lost the dot.
TEST(DosPathTest, OnlyExact83HostNamesAreVisible) {
  struct Case {
    const char* host;
    const char* dos;  // nullptr: invisible
  } cases[] = {
      {"COMMAND.COM", "COMMAND.COM"},
      {"io.sys", "IO.SYS"},
      {"Msdos.Sys", "MSDOS.SYS"},
      {"README", "README"},
      {"A.B", "A.B"},
      {"LONGNAME1.TXT", nullptr},
      {"NAME.TEXT", nullptr},
      {"A.B.C", nullptr},
      {".hidden", nullptr},
      {"TRAIL.", nullptr},
      {"with space", nullptr},
      {"UTF\xc3\xa9.TXT", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"a+b.txt", nullptr},
      {"~$WORK.TMP", "~$WORK.TMP"},
  };
  for (const Case& c : cases) {
    const auto name = dosNameForHost(c.host);
    if (c.dos == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.host;
    } else {
      // With value_or a name wrongly hidden fails as a mismatch, without reading an empty
      // optional.
      EXPECT_EQ(name.value_or("(none)"), c.dos) << c.host;
    }
  }
}

TEST(DosPathTest, WildcardsMatchNameAndExtensionSeparately) {
  struct Case {
    const char* pattern;
    const char* entry;
    bool matches;
  } cases[] = {
      {"COMMAND.COM", "COMMAND.COM", true},
      {"command.com", "COMMAND.COM", true},
      {"COMMAND.COM", "COMMAND.CO", false},
      {"*.*", "COMMAND.COM", true},
      {"*.*", "README", true},
      // A pattern without an extension finds only names without one.
      {"*", "README", true},
      {"*", "COMMAND.COM", false},
      {"*.COM", "IBMBIO.COM", true},
      {"*.COM", "IBMBIO.SYS", false},
      {"IBM*.*", "IBMDOS.COM", true},
      {"IBM*.*", "IO.SYS", false},
      // '?' also matches the blank padding of a shorter name.
      {"IO??.SYS", "IO.SYS", true},
      {"?O.SYS", "IO.SYS", true},
      {"?.SYS", "IO.SYS", false},
      {"MSDOS.S?S", "MSDOS.SYS", true},
      {"MS*S.SYS", "MSXX.SYS", true},
      {"*.*", ".", true},
  };
  for (const Case& c : cases) {
    const auto pattern = packDosName(c.pattern, true);
    // The assertion must come before the dereference below; a pattern that fails to pack ends the
    // test here.
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(matchesPattern(*pattern, c.entry), c.matches) << c.pattern << " " << c.entry;
  }
}

// Hidden, system and directory bits each need their own permission: an entry that is both hidden
// and system fails a mask with hidden alone. Read-only and archive never stand in the way. 0xFFFF
// contains the label bit but is not that bit alone, so it still finds no label.
TEST(DosPathTest, AttributeRuleOfFindFirst) {
  using namespace attribute;
  struct Case {
    std::uint8_t attributes;
    std::uint16_t mask;
    bool qualifies;
  } cases[] = {
      {kArchive, 0, true},
      {kReadOnly | kArchive, 0, true},
      {kHidden, 0, false},
      {kSystem, 0, false},
      {kDirectory, 0, false},
      {kHidden | kSystem | kReadOnly, kHidden, false},
      {kHidden | kSystem | kReadOnly, kHidden | kSystem, true},
      {kDirectory, kDirectory, true},
      {kHidden | kSystem | kDirectory | kReadOnly | kArchive, 0xFFFF, true},
      {kVolumeLabel, 0xFFFF, false},
      {kVolumeLabel | kArchive, 0, false},
      {kVolumeLabel, kVolumeLabel, true},
      {kArchive, kVolumeLabel, false},
  };
  for (const Case& c : cases) {
    // The cast prints the attributes as a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(attributesQualify(c.attributes, c.mask), c.qualifies)
        << int(c.attributes) << " " << c.mask;
  }
}

// The last component becomes the pattern and is not in the directory list, so a path ending in a
// backslash or in ".." has no name and is refused. In "C:\A\..\..\B" the first ".." removes A, the
// second finds the root and changes nothing, and B is the name.
TEST(DosPathTest, SplitsPathsWithinTheDrive) {
  struct Case {
    const char* path;
    bool valid;
    // -1 means that no drive was given and must stay distinct from 0, which is A:.
    int drive;
    std::vector<std::string> directory;
    const char* pattern;
  } cases[] = {
      {"C:\\COMMAND.COM", true, 2, {}, "COMMAND COM"},
      {"\\IO.SYS", true, -1, {}, "IO      SYS"},
      {"IO.SYS", true, -1, {}, "IO      SYS"},
      {"a:io.sys", true, 0, {}, "IO      SYS"},
      {"Z:\\DOS\\bin\\*.*", true, 25, {"DOS", "BIN"}, "???????????"},
      {"C:\\DOS\\.\\..\\X", true, 2, {}, "X          "},
      // ".." at the root stays at the root.
      {"C:\\..\\..\\ETC\\PASSWD", true, 2, {"ETC"}, "PASSWD     "},
      {"C:\\A\\..\\..\\B", true, 2, {}, "B          "},
      // '/' is no separator but a refused character.
      {"C:/ETC/PASSWD", false, 0, {}, ""},
      {"C:\\..\\../x", false, 0, {}, ""},
      {"1:\\IO.SYS", false, 0, {}, ""},
      {"CC:\\IO.SYS", false, 0, {}, ""},
      {":IO.SYS", false, 0, {}, ""},
      {"C:\\A:B", false, 0, {}, ""},
      {"C:", false, 0, {}, ""},
      {"C:\\", false, 0, {}, ""},
      {"C:\\DOS\\", false, 0, {}, ""},
      {"C:\\\\IO.SYS", false, 0, {}, ""},
      {"C:\\..", false, 0, {}, ""},
      {"C:\\*\\IO.SYS", false, 0, {}, ""},
      {"", false, 0, {}, ""},
  };
  for (const Case& c : cases) {
    const auto parsed = parseDosPath(c.path);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.path;
    // For a refused path the remaining fields of the row are not compared.
    if (!parsed) continue;
    EXPECT_EQ(parsed->drive, c.drive) << c.path;
    EXPECT_EQ(parsed->directory, c.directory) << c.path;
    EXPECT_EQ(std::string(parsed->pattern.begin(), parsed->pattern.end()), c.pattern) << c.path;
  }
}

}  // namespace
}  // namespace kelmora::platform
