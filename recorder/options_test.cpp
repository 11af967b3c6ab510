// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record's command line: what each argument list asks for, and the
// exact message of every usage error.
#include "recorder/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/settings.h"
#include "testing/expected_screens.h"

namespace kelmora::recorder {
namespace {

// Runs readOptions, parseDosVersion and the two text functions on fixed inputs; no drive or table
// is touched. Most tests loop over a table of cases that pair an argument list with the expected
// options or the full error message, so rewording a message in options.cpp breaks a case here.
// readOptions is called without an operand mapper throughout, so host paths given as a record's
// drive end in the usage error. The version test also compares parseDosVersion with the reader of
// the settings, so that the two keep the same notation.
TEST(RecordOptions, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    RecordRequest request;
    std::optional<std::uint16_t> dosVersion;
  };
  // The version expected for "3.31" is 0x1F03, minor 31 (0x1F) above major 3; "4" has minor 0 and
  // gives plain 4. "-DOS-" shows that a value may begin with a dash. "--bogus" and "Z:" would be
  // errors, but stand after an option that ends the scan.
  const std::vector<Case> cases = {
      {{}, Action::Record, {"", "", "", ""}, std::nullopt},
      {{"a:"}, Action::Record, {"A:", "", "", ""}, std::nullopt},
      {{"F:"}, Action::Record, {"F:", "", "", ""}, std::nullopt},
      {{"--os", "COMPAQ-DOS", "c:"}, Action::Record, {"C:", "COMPAQ-DOS", "", ""}, std::nullopt},
      {{"--os=DOS, OEM", "--dos-version=3.31"},
       Action::Record,
       {"", "DOS, OEM", "", ""},
       std::uint16_t{0x1F03}},
      {{"--dos-version", "4", "--", "b:"}, Action::Record, {"B:", "", "", ""}, std::uint16_t{4}},
      {{"--sys-a", "io.sys", "--sys-b=MSDOS.SYS", "--os", "-DOS-"},
       Action::Record,
       {"", "-DOS-", "io.sys", "MSDOS.SYS"},
       std::nullopt},
      {{"--os", "PC DOS", "--help", "--bogus"}, Action::Help, {}, std::nullopt},
      {{"-h"}, Action::Help, {}, std::nullopt},
      {{"--version", "Z:"}, Action::Version, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const OptionsReading reading = readOptions(c.arguments);
    // front() on an empty vector is undefined, and the first case has no arguments, so it gets a
    // label of its own.
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(reading.error, "") << shown;
    EXPECT_EQ(reading.options.action, c.action) << shown;
    // Help and version leave the scan before values are copied into the request, so there is
    // nothing further to compare.
    if (c.action != Action::Record) continue;
    const RecordRequest& r = reading.options.request;
    EXPECT_EQ(r.driveText, c.request.driveText) << shown;
    EXPECT_EQ(r.osName, c.request.osName) << shown;
    EXPECT_EQ(r.sysAName, c.request.sysAName) << shown;
    EXPECT_EQ(r.sysBName, c.request.sysBName) << shown;
    EXPECT_EQ(reading.options.dosVersion, c.dosVersion) << shown;
  }
}

TEST(RecordOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // This shared ending starts with the quote that closes the shown value. A case therefore
  // supplies the option, the opening quote and the value, and leaves out the closing quote.
  const std::string bareName =
      "\": a bare file name in the root directory is expected (no drive, directory, wildcard or "
      "character DOS refuses in a name)";
  // Where a command line could be wrong in several ways, the message also fixes the order of the
  // checks. "--os A --os=B" shows that both spellings fill the same option. "--sys-a=" is present
  // but empty, so it passes the pair check and fails as a file name.
  const std::vector<Case> cases = {
      {{"G:"}, "\"G:\" is not a drive the checker takes: A: to F:"},
      {{"A"}, "\"A\" is not a drive the checker takes: A: to F:"},
      {{"A:\\"}, "\"A:\\\" is not a drive the checker takes: A: to F:"},
      {{"--", "--os"}, "\"--os\" is not a drive the checker takes: A: to F:"},
      {{"A:", "B:"}, "only one drive can be given (\"A:\", then \"B:\")"},
      {{"--drive", "A:"}, "unknown option \"--drive\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"--os"}, "--os needs a value"},
      {{"--os", "A", "--os=B"}, "--os is given twice"},
      {{"--os="}, "--os needs a name"},
      {{"--os", "\"PC-DOS\""},
       "--os \"\"PC-DOS\"\": the name begins with a double quote, which the checker would take as "
       "the start of a quoted field; no record field can carry it"},
      {{"--os", "PC \"DOS\", OEM"},
       "--os \"PC \"DOS\", OEM\": the name holds a comma, which needs a quoted field, and a double "
       "quote, which a quoted field cannot hold; no record field can carry it"},
      {{"--os", "PC\r\nDOS"},
       "--os \"PC??DOS\": the name holds a line end (CR or LF), which would end the field or break "
       "the record line; no record field can carry it"},
      {{"--os", "PC\x1A"},
       "--os \"PC?\": the name holds the character 1Ah, which ends the file for the checker; no "
       "record field can carry it"},
      {{"--dos-version", "three"},
       "--dos-version \"three\": a DOS version MAJOR.MINOR is expected, the minor in DOS's "
       "two-digit notation (3.30, 6.22, 3.3 for 3.30, 4 for 4.00), major 0 to 255"},
      {{"--sys-a", "IO.SYS", "--os", "X"}, "--sys-a and --sys-b go together"},
      {{"--sys-b", "MSDOS.SYS"}, "--sys-a and --sys-b go together"},
      {{"--sys-a", "IO.SYS", "--sys-b", "MSDOS.SYS"},
       "--os is needed when the system files are named with --sys-a and --sys-b"},
      {{"--os", "X", "--sys-a", "DOS\\IO.SYS", "--sys-b", "MSDOS.SYS"},
       "--sys-a \"DOS\\IO.SYS" + bareName},
      {{"--os", "X", "--sys-a", "IO.SYS", "--sys-b", "C:MSDOS.SYS"},
       "--sys-b \"C:MSDOS.SYS" + bareName},
      {{"--os", "X", "--sys-a", "IO*.SYS", "--sys-b", "MSDOS.SYS"}, "--sys-a \"IO*.SYS" + bareName},
      {{"--os", "X", "--sys-a", "IO.SYS", "--sys-b", " MSDOS.SYS"},
       "--sys-b \" MSDOS.SYS" + bareName},
      {{"--os", "X", "--sys-a", "I,O", "--sys-b", "MSDOS.SYS"}, "--sys-a \"I,O" + bareName},
      {{"--os", "X", "--sys-a=", "--sys-b", "MSDOS.SYS"}, "--sys-a \"" + bareName},
  };
  for (const Case& c : cases) {
    // Every case here has at least one argument, which front() needs; a case with an empty list
    // would need a label, as in the test above.
    EXPECT_EQ(readOptions(c.arguments).error, c.error) << c.arguments.front();
  }
}

// Targets are compared in the order given, with options mixed in between them, and a record option
// has to be refused whichever way its value is written.
TEST(RecordOptions, IdentifyTakesAnyNumberOfDrivesAndPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> targets;
    bool tsv;
    std::string error;
  };
  // "a:" is expected back in lower case, since --identify passes its targets on as typed. "-odd"
  // counts as a path because it follows "--"; before it, the text would be an unknown option.
  const std::vector<Case> cases = {
      {"the current drive", {"--identify"}, {}, false, ""},
      {"drives and paths",
       {"a:", "--identify", "disk.img@2", "--format=tsv", "--", "-odd"},
       {"a:", "disk.img@2", "-odd"},
       true,
       ""},
      {"text format", {"--identify", "--format", "text", "C:"}, {"C:"}, false, ""},
      {"an unknown format",
       {"--identify", "--format=csv"},
       {},
       false,
       "--format \"csv\": text or tsv is expected"},
      {"a record option",
       {"--identify", "--os", "X"},
       {},
       false,
       "--identify takes no --os, --dos-version, --sys-a, --sys-b or --add-to: it records "
       "nothing"},
      {"a table to add to",
       {"--identify", "--add-to=mine.dat"},
       {},
       false,
       "--identify takes no --os, --dos-version, --sys-a, --sys-b or --add-to: it records "
       "nothing"},
      {"a format without --identify", {"--format=tsv"}, {}, false, "--format goes with --identify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OptionsReading reading = readOptions(c.arguments);
    EXPECT_EQ(reading.error, c.error);
    // After an error the options have no fixed meaning, so the empty targets and the false in
    // those cases are fillers that are not compared.
    if (!c.error.empty()) continue;
    EXPECT_EQ(reading.options.action, Action::Identify);
    EXPECT_EQ(reading.options.targets, c.targets);
    EXPECT_EQ(reading.options.tsv, c.tsv);
  }
}

// Covers what differs from --identify: a single target, a drive in upper case, and system files
// that may be named without --os.
TEST(RecordOptions, BaselineTakesOneDriveOrPath) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> targets;
    std::string sysA;
    std::string error;
  };
  // "a:" has to come back as "A:", while "disk.img@2" is no drive and stays as typed. The two
  // names of the system files stand on either side of --baseline, as the order of options does not
  // matter.
  const std::vector<Case> cases = {
      {"the current drive", {"--baseline"}, {}, "", ""},
      {"a drive, upper-cased", {"--baseline", "a:"}, {"A:"}, "", ""},
      {"a path and the system files",
       {"--sys-a", "IO.SYS", "--baseline", "--sys-b=MSDOS.SYS", "disk.img@2"},
       {"disk.img@2"},
       "IO.SYS",
       ""},
      {"two targets",
       {"--baseline", "A:", "b.img"},
       {},
       "",
       "--baseline takes one drive or path (\"A:\", then \"b.img\")"},
      {"with --identify",
       {"--baseline", "--identify"},
       {},
       "",
       "--baseline and --identify do not go together"},
      {"a record option",
       {"--baseline", "--os", "X"},
       {},
       "",
       "--baseline takes no --os, --dos-version, --format or --add-to: it writes a baseline, not "
       "a record"},
      {"one system file",
       {"--baseline", "--sys-a", "IO.SYS"},
       {},
       "",
       "--sys-a and --sys-b go together"},
      {"a system file in a directory",
       {"--baseline", "--sys-a", "DOS\\IO.SYS", "--sys-b", "MSDOS.SYS"},
       {},
       "",
       "--sys-a \"DOS\\IO.SYS\": a bare file name in the root directory is expected (no drive, "
       "directory, wildcard or character DOS refuses in a name)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OptionsReading reading = readOptions(c.arguments);
    EXPECT_EQ(reading.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(reading.options.action, Action::Baseline);
    EXPECT_EQ(reading.options.targets, c.targets);
    // An empty sysA in a case also checks that the request's field stays empty when no system
    // files are named.
    EXPECT_EQ(reading.options.request.sysAName, c.sysA);
  }
}

TEST(RecordOptions, DosVersionIsReadAsTheVersionSettingIsRead) {
  // The texts sit on the edges of the notation: 255 and 256 for the major, one, two and three
  // digits for the minor, a part missing on either side of the dot, signs, a letter and a comma.
  // "3,30" has no dot, so it is read as a major of four characters, which is too long.
  for (const char* text : {"3.30", "3.3", "4", "6.22", "0.00", "255.99", "3.05", "10.1", "3.",
                           ".30", "3.300", "256", "3.3a", "-3.30", "+3", "", "three", "3,30"}) {
    // The lambda stands in for the environment: it answers for KELMORA_DOS_VERSION and returns
    // null for other names, so an error can be put down to the version text.
    const platform::SettingsReading setting = platform::readSettings(
        [&](const char* name) {
          return std::string(name) == "KELMORA_DOS_VERSION" ? text : nullptr;
        },
        false);
    const std::optional<std::uint16_t> option = parseDosVersion(text);
    // Both readers must accept a text or both refuse it. The values are compared just when there
    // is one, as an empty optional may not be dereferenced.
    EXPECT_EQ(option.has_value(), setting.error.empty()) << text;
    if (option) {
      EXPECT_EQ(*option, setting.settings.dosVersion) << text;
    }
  }
  // Agreement alone would also hold if both readers were wrong in the same way, so three results
  // are fixed: minor 30 is 0x1E, written "30" or "3", and "05" is 5.
  EXPECT_EQ(parseDosVersion("3.30"), std::uint16_t{0x1E03});
  EXPECT_EQ(parseDosVersion("3.3"), std::uint16_t{0x1E03});
  EXPECT_EQ(parseDosVersion("3.05"), std::uint16_t{0x0503});
}

TEST(RecordOptions, HelpNamesEveryOption) {
  const std::string help = helpText();
  // With a start position of 0, rfind can match at the very beginning and nowhere else, so a
  // result of 0 means the help starts with this line.
  EXPECT_EQ(help.rfind("Usage: kelmora-record [OPTIONS] [DRIVE:]\n", 0), 0u);
  EXPECT_TRUE(help.ends_with("a drive that holds no volume.\n" + testing::helpEnding())) << help;
  // The list is kept by hand: a new option is not checked until it is added here. The test looks
  // for the spelling anywhere in the text, not for a description.
  for (const char* option :
       {"--os NAME", "--dos-version X.YY", "--sys-a NAME", "--sys-b NAME", "-h, --help",
        "--version", "--identify", "--format=tsv", "--add-to TABLE", "--baseline"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(versionText(), testing::versionOutput("kelmora-record"));
}

}  // namespace
}  // namespace kelmora::recorder
