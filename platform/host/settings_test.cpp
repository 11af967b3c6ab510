// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the KELMORA_* settings: accepted values, defaults, and the one line
// naming the variable for a malformed value.
#include "platform/host/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

// The tests hand readSettings a map in place of the process environment and check the settings it
// returns or the one error line. They go through readFrom, which wraps the map in a lookup
// function and passes on whether standard output counts as a terminal, so no real KELMORA_*
// variable can affect a result. Most tests walk a table of values through one loop. Two tests also
// need real files, because the reader of KELMORA_DAT asks the file system what the path names.
SettingsReading readFrom(const std::map<std::string, std::string>& environment,
                         bool terminal = false) {
  return readSettings(
      [&](const char* name) -> const char* {
        // The lookup holds the map by reference and returns pointers into its strings. That is
        // enough because readSettings calls it only while it runs and copies accepted values into
        // the settings.
        const auto found = environment.find(name);
        // A null pointer means unset, and readSettings then skips the variable. A name present
        // with an empty value gives a pointer to "" instead, which goes to the variable's reader
        // and can be refused.
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      terminal);
}

TEST(SettingsTest, DefaultsWhenNothingIsSet) {
  // The terminal flag changes only the default screen mode, so the other defaults are checked once
  // here and the screen again at the end without a terminal.
  const SettingsReading onTerminal = readFrom({}, true);
  EXPECT_EQ(onTerminal.error, "");
  // Major 3 sits in the low byte and minor 30, 0x1E, in the high byte, so this is 3.30.
  EXPECT_EQ(onTerminal.settings.dosVersion, 0x1E03);
  EXPECT_TRUE(onTerminal.settings.versionFromDrive);
  EXPECT_EQ(onTerminal.settings.defaultDrive, 'C');
  EXPECT_EQ(onTerminal.settings.videoMode, 3);
  EXPECT_EQ(onTerminal.settings.screen, ScreenMode::Terminal);
  EXPECT_EQ(onTerminal.settings.status, StatusMode::Dos);
  // The default comes from a constant declared with the disk formats; this pins it to 64 binary
  // gigabytes.
  EXPECT_EQ(onTerminal.settings.unpackLimit, 64ull << 30);
  for (const std::string& drive : onTerminal.settings.drives) EXPECT_EQ(drive, "");
  EXPECT_EQ(readFrom({}, false).settings.screen, ScreenMode::Text);
}

TEST(SettingsTest, DosVersionInTwoDigitMinorNotation) {
  // The expected value is an int, wider than the 16-bit version, so that -1 cannot collide with a
  // real one. For 6.22 the minor 22 is 0x16 and goes in the high byte, giving 0x1606. A single
  // minor digit counts tens, so 3.3 equals 3.30 while 3.05 gives 0x0503.
  struct Case {
    const char* value;
    int ax;  // -1: refused
  } cases[] = {
      {"3.30", 0x1E03}, {"3.3", 0x1E03},  {"6.22", 0x1606}, {"4", 0x0004},      {"4.00", 0x0004},
      {"4.0", 0x0004},  {"5.00", 0x0005}, {"3.05", 0x0503}, {"255.99", 0x63FF}, {"0.0", 0},
      {"", -1},         {"3.", -1},       {".30", -1},      {"3.300", -1},      {"256.0", -1},
      {"1000", -1},     {"3,30", -1},     {" 3.30", -1},    {"3.30 ", -1},      {"-3.30", -1},
      {"abc", -1},      {"3.3a", -1},     {"3.a", -1},      {"AUTO", -1},       {"auto ", -1},
  };
  for (const Case& c : cases) {
    const SettingsReading reading = readFrom({{"KELMORA_DOS_VERSION", c.value}});
    if (c.ax < 0) {
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // line begins with the variable and its opening quote.
      EXPECT_EQ(reading.error.rfind("KELMORA_DOS_VERSION=\"", 0), 0u) << c.value;
      EXPECT_NE(reading.error.find("MAJOR.MINOR"), std::string::npos) << c.value;
    } else {
      EXPECT_EQ(reading.error, "") << c.value;
      EXPECT_EQ(reading.settings.dosVersion, c.ax) << c.value;
      // An explicit version turns off taking it from the drive, even when it equals the default
      // 3.30; the flag, not the number, tells the two apart.
      EXPECT_FALSE(reading.settings.versionFromDrive) << c.value;
    }
  }
  // auto is the default, said out loud.
  const SettingsReading fromDrive = readFrom({{"KELMORA_DOS_VERSION", "auto"}});
  EXPECT_EQ(fromDrive.error, "");
  EXPECT_TRUE(fromDrive.settings.versionFromDrive);
}

TEST(SettingsTest, EachVariableAcceptsItsForm) {
  // The unpack limits sit on both sides of the bound: 8589934592 is 2^33, and G multiplies by
  // 2^30, which gives exactly the permitted 2^63, so one more is refused. The value of twenty
  // nines is refused for its length, before the sum could overflow 64 bits. The drive paths need
  // not exist, since their reader refuses only an empty value.
  struct Case {
    const char* variable;
    const char* value;
    bool accepted;
  } cases[] = {
      {"KELMORA_DEFAULT_DRIVE", "A", true},
      {"KELMORA_DEFAULT_DRIVE", "z", true},
      {"KELMORA_DEFAULT_DRIVE", "C:", false},
      {"KELMORA_DEFAULT_DRIVE", "", false},
      {"KELMORA_DEFAULT_DRIVE", "1", false},
      {"KELMORA_DEFAULT_DRIVE", "CD", false},
      {"KELMORA_VIDEO_MODE", "7", true},
      {"KELMORA_VIDEO_MODE", "0", true},
      {"KELMORA_VIDEO_MODE", "255", true},
      {"KELMORA_VIDEO_MODE", "256", false},
      {"KELMORA_VIDEO_MODE", "3h", false},
      {"KELMORA_VIDEO_MODE", "", false},
      {"KELMORA_VIDEO_MODE", "-1", false},
      {"KELMORA_SCREEN", "terminal", true},
      {"KELMORA_SCREEN", "text", true},
      {"KELMORA_SCREEN", "cells", true},
      {"KELMORA_SCREEN", "Text", false},
      {"KELMORA_SCREEN", "", false},
      {"KELMORA_SCREEN", "curses", false},
      {"KELMORA_DRIVE_A", "/some/dir", true},
      {"KELMORA_DRIVE_Z", "disk.img", true},
      {"KELMORA_DRIVE_D", "", false},
      {"KELMORA_STATUS", "dos", true},
      {"KELMORA_STATUS", "verdict", true},
      {"KELMORA_STATUS", "Verdict", false},
      {"KELMORA_STATUS", "", false},
      {"KELMORA_UNPACK_LIMIT", "64G", true},
      {"KELMORA_UNPACK_LIMIT", "300M", true},
      {"KELMORA_UNPACK_LIMIT", "0", true},
      {"KELMORA_UNPACK_LIMIT", "8589934592G", true},
      {"KELMORA_UNPACK_LIMIT", "", false},
      {"KELMORA_UNPACK_LIMIT", "G", false},
      {"KELMORA_UNPACK_LIMIT", "64g", false},
      {"KELMORA_UNPACK_LIMIT", "1T", false},
      {"KELMORA_UNPACK_LIMIT", "-1", false},
      {"KELMORA_UNPACK_LIMIT", "8589934593G", false},
      {"KELMORA_UNPACK_LIMIT", "1.5G", false},
      {"KELMORA_UNPACK_LIMIT", "99999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    const SettingsReading reading = readFrom({{c.variable, c.value}});
    if (c.accepted) {
      EXPECT_EQ(reading.error, "") << c.variable << "=" << c.value;
    } else {
      // The raw value can stand in the expected text because the refused values here are short and
      // hold no control bytes, so the message shows them unchanged.
      EXPECT_EQ(reading.error.rfind(std::string(c.variable) + "=\"" + c.value + "\"", 0), 0u)
          << reading.error;
      EXPECT_EQ(reading.error.find('\n'), std::string::npos);
    }
  }
}

TEST(SettingsTest, AcceptedValuesLandInTheSettings) {
  const SettingsReading reading = readFrom({{"KELMORA_DEFAULT_DRIVE", "d"},
                                            {"KELMORA_VIDEO_MODE", "7"},
                                            {"KELMORA_SCREEN", "cells"},
                                            {"KELMORA_STATUS", "verdict"},
                                            {"KELMORA_DRIVE_A", "/floppy"},
                                            {"KELMORA_DRIVE_Z", "z.img"}},
                                           true);
  // Reading stops at the first malformed value and leaves later settings at their defaults, so the
  // checks below mean something only when there was no error.
  ASSERT_EQ(reading.error, "");
  // A lower-case letter is stored in upper case.
  EXPECT_EQ(reading.settings.defaultDrive, 'D');
  EXPECT_EQ(reading.settings.videoMode, 7);
  // The terminal flag is set in this call, so this also shows that the variable overrides the
  // default screen mode.
  EXPECT_EQ(reading.settings.screen, ScreenMode::Cells);
  EXPECT_EQ(reading.settings.status, StatusMode::Verdict);
  EXPECT_EQ(reading.settings.drives[0], "/floppy");
  // Drives are indexed from A at 0, so Z is 25; the unset C at 2 stays empty.
  EXPECT_EQ(reading.settings.drives[25], "z.img");
  EXPECT_EQ(reading.settings.drives[2], "");
}

TEST(SettingsTest, UnpackLimitCountsBytesInBinaryUnits) {
  struct Case {
    const char* value;
    std::uint64_t bytes;
  } cases[] = {{"512", 512}, {"3K", 3ull << 10}, {"300M", 300ull << 20}, {"64G", 64ull << 30}};
  // K, M and G shift by 10, 20 and 30 bits, so 3K is 3 * 1024 = 3072 bytes; a number without a
  // suffix is taken as it is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const SettingsReading reading = readFrom({{"KELMORA_UNPACK_LIMIT", c.value}});
    ASSERT_EQ(reading.error, "");
    EXPECT_EQ(reading.settings.unpackLimit, c.bytes);
  }
}

TEST(SettingsTest, MessagesShowTheValueWithoutControlCharacters) {
  // Only the escape byte and the newline are control bytes, and each becomes one '?'. The
  // printable rest of the escape sequence stays, harmless without its first byte.
  const SettingsReading reading = readFrom({{"KELMORA_SCREEN", "a\x1b[2Jb\n"}});
  EXPECT_EQ(reading.error, "KELMORA_SCREEN=\"a?[2Jb?\" is not accepted: terminal, text or cells");
}

// The whole line of each variable's refusal: the cleaned value and what the
// variable accepts.
TEST(SettingsTest, EachRefusalSaysWhatItsVariableAccepts) {
  // The long KELMORA_STATUS value tests the cut at 60 bytes: "verdict" is 7, the tab shown as '?'
  // makes 8, and 52 of the 70 letters fill the rest before the dots.
  struct Row {
    const char* variable;
    std::string value;
    std::string error;
  } rows[] = {
      {"KELMORA_DOS_VERSION", "three",
       "KELMORA_DOS_VERSION=\"three\" is not accepted: a DOS version MAJOR.MINOR with the minor "
       "in DOS's two-digit notation, such as 3.30, 6.22, 3.3 (3.30) or 4 (4.00), major 0 to 255; "
       "or auto, the version taken from the drive"},
      {"KELMORA_DRIVE_A", "",
       "KELMORA_DRIVE_A=\"\" is not accepted: the path of a host directory, a FAT disk image or a "
       "block device"},
      {"KELMORA_DRIVE_Z", "",
       "KELMORA_DRIVE_Z=\"\" is not accepted: the path of a host directory, a FAT disk image or a "
       "block device"},
      {"KELMORA_DEFAULT_DRIVE",
       "C:", "KELMORA_DEFAULT_DRIVE=\"C:\" is not accepted: one drive letter, A to Z"},
      {"KELMORA_VIDEO_MODE", "3h",
       "KELMORA_VIDEO_MODE=\"3h\" is not accepted: a BIOS video mode number 0 to 255 (3 colour "
       "80x25, 7 monochrome 80x25, 2 grey 80x25, 0 and 1 40-column)"},
      {"KELMORA_SCREEN", "curses",
       "KELMORA_SCREEN=\"curses\" is not accepted: terminal, text or cells"},
      {"KELMORA_STATUS", "strict",
       "KELMORA_STATUS=\"strict\" is not accepted: dos (the check's own statuses) or verdict (0 "
       "clean, 1 danger or warning, 4 not checked, 3 error)"},
      {"KELMORA_STATUS", "verdict\t" + std::string(70, 'v'),
       "KELMORA_STATUS=\"verdict?" + std::string(52, 'v') +
           "...\" is not accepted: dos (the check's own statuses) or verdict (0 clean, 1 danger "
           "or warning, 4 not checked, 3 error)"},
      {"KELMORA_UNPACK_LIMIT", "64 GB",
       "KELMORA_UNPACK_LIMIT=\"64 GB\" is not accepted: the most bytes unpacked from one "
       "compressed stream or archive entry: a number with an optional K, M or G suffix, such as "
       "64G"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + "=" + row.value);
    EXPECT_EQ(readFrom({{row.variable, row.value}}).error, row.error);
  }
}

// Of several malformed settings, the one read first is reported: the version,
// the table, the drives from A to Z, the current drive, the video mode, the
// screen, the statuses.
TEST(SettingsTest, OfSeveralRefusalsTheFirstInReadingOrderIsShown) {
  // The order in which a row lists its variables has no effect, because readSettings looks each
  // one up by name in the order of its rule table.
  struct Row {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string named;  // the variable the error line names
  } rows[] = {
      {"version before status",
       {{"KELMORA_STATUS", "x"}, {"KELMORA_DOS_VERSION", "x"}},
       "KELMORA_DOS_VERSION"},
      {"table before drives",
       {{"KELMORA_DRIVE_A", ""}, {"KELMORA_DAT", "/no/such/table"}},
       "KELMORA_DAT"},
      {"drive A before drive B",
       {{"KELMORA_DRIVE_B", ""}, {"KELMORA_DRIVE_A", ""}},
       "KELMORA_DRIVE_A"},
      {"drive Z before the current drive",
       {{"KELMORA_DEFAULT_DRIVE", "1"}, {"KELMORA_DRIVE_Z", ""}},
       "KELMORA_DRIVE_Z"},
      {"current drive before video mode",
       {{"KELMORA_VIDEO_MODE", "x"}, {"KELMORA_DEFAULT_DRIVE", "1"}},
       "KELMORA_DEFAULT_DRIVE"},
      {"video mode before screen",
       {{"KELMORA_SCREEN", "x"}, {"KELMORA_VIDEO_MODE", "x"}},
       "KELMORA_VIDEO_MODE"},
      {"screen before status",
       {{"KELMORA_STATUS", "x"}, {"KELMORA_SCREEN", "x"}},
       "KELMORA_SCREEN"},
  };
  for (const Row& row : rows) {
    const std::string error = readFrom(row.environment).error;
    // The line starts with the variable's name, which holds no '=', so the text before the first
    // one is that name. An empty error would give an empty name and fail the check.
    EXPECT_EQ(error.substr(0, error.find('=')), row.named) << row.name;
  }
}

TEST(SettingsTest, DataFileMustNameAnExistingPath) {
  const testing::TempTree tree;
  const std::string table = tree.file("table.dat", "END,99,0,,,0,,,0,,,0,,\r\n", 0444);
  tree.directory("folder");
  SettingsReading reading = readFrom({{"KELMORA_DAT", table}});
  EXPECT_EQ(reading.error, "");
  // The path is stored as given. The reader asks only for the file's type and does not open it, so
  // the contents play no part here.
  EXPECT_EQ(reading.settings.dataFile, table);
  EXPECT_EQ(readFrom({}).settings.dataFile, "");

  // The expected lines quote the temporary paths whole, which holds only while those paths stay
  // within the 60 bytes a message shows. In the last row the prefix is 7 bytes, so 53 letters
  // remain before the cut.
  struct Row {
    const char* name;
    std::string value;
    std::string error;
  } rows[] = {
      {"missing file", tree.path("none.dat"),
       "KELMORA_DAT=\"" + tree.path("none.dat") +
           "\" is not accepted: the path of an existing regular file, the reference table"},
      {"empty", "",
       "KELMORA_DAT=\"\" is not accepted: the path of an existing regular file, the reference "
       "table"},
      {"file used as a folder", table + "/x",
       "KELMORA_DAT=\"" + table +
           "/x\" is not accepted: the path of an existing regular file, the reference table"},
      {"control bytes and a long name", "\x1b]0;x\a/" + std::string(70, 'n'),
       "KELMORA_DAT=\"?]0;x?/" + std::string(53, 'n') +
           "...\" is not accepted: the path of an existing regular file, the reference table"},
  };
  for (const Row& row : rows) {
    reading = readFrom({{"KELMORA_DAT", row.value}});
    EXPECT_EQ(reading.error, row.error) << row.name;
  }
}

TEST(SettingsTest, DataFileMustNameARegularFile) {
  const testing::TempTree tree;
  tree.directory("folder");
  const std::string fifo = tree.path("fifo");
  // The FIFO must really exist, since a missing path is refused with the same line and would hide
  // a failure to tell the types apart. Checking it does not block, because stat does not open it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  tree.file("table.dat", "END,99,0,,,0,,,0,,,0,,\r\n");
  // stat follows symbolic links, so the link is judged by the regular file it leads to.
  tree.symlink("table.dat", "link.dat");
  struct Row {
    const char* name;
    std::string value;
    bool accepted;
  } rows[] = {
      {"a directory", tree.path("folder"), false},
      {"the null device", "/dev/null", false},
      {"a FIFO", fifo, false},
      {"a link to a regular file", tree.path("link.dat"), true},
  };
  for (const Row& row : rows) {
    const SettingsReading reading = readFrom({{"KELMORA_DAT", row.value}});
    if (row.accepted) {
      EXPECT_EQ(reading.error, "") << row.name;
      // The setting keeps the link's own path, not that of its target.
      EXPECT_EQ(reading.settings.dataFile, row.value) << row.name;
    } else {
      EXPECT_EQ(reading.error, "KELMORA_DAT=\"" + row.value +
                                   "\" is not accepted: the path of an existing regular file, the "
                                   "reference table")
          << row.name;
    }
  }
}

}  // namespace
}  // namespace kelmora::platform
