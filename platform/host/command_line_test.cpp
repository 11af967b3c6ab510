// SPDX-License-Identifier: GPL-3.0-or-later
// The host's reading of the command line: help and version only as the one
// argument, other options refused, everything else left to the check as typed.
#include "platform/host/command_line.h"

#include <gtest/gtest.h>

#include "testing/expected_screens.h"

namespace kelmora::platform {
namespace {

// Checks the reading of the command line and the help text by calling the functions directly,
// without starting the program. The first test passes each argument list to both readHostRequest
// and hostUsageError, so that the class of a command line and its message cannot drift apart. The
// second looks for the settings in the help text, fixes its beginning and end, and measures its
// lines.
TEST(HostCommandLine, HelpAndVersionOnlyAsTheOneArgumentAndOtherOptionsRefused) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    HostRequest request;
    // Empty for each row that is not a UsageError, since hostUsageError returns an empty string
    // for the other requests.
    std::string error;  // the usage error's line
  } rows[] = {
      {"long help", {"--help"}, HostRequest::Help, ""},
      {"short help", {"-h"}, HostRequest::Help, ""},
      {"version", {"--version"}, HostRequest::Version, ""},
      {"no arguments", {}, HostRequest::Check, ""},
      {"a drive", {"a:"}, HostRequest::Check, ""},
      {"the DOS help switch", {"/?"}, HostRequest::Check, ""},
      {"short version is the check's", {"-v"}, HostRequest::Check, ""},
      {"short help beside a drive is the check's", {"-h", "A:"}, HostRequest::Check, ""},
      {"help before a drive",
       {"--help", "A:"},
       HostRequest::UsageError,
       "kelmora: --help is given alone; see 'kelmora --help'"},
      {"version after a drive",
       {"A:", "--version"},
       HostRequest::UsageError,
       "kelmora: --version is given alone; see 'kelmora --help'"},
      {"help twice",
       {"--help", "--help"},
       HostRequest::UsageError,
       "kelmora: --help is given alone; see 'kelmora --help'"},
      {"an unknown option",
       {"--json"},
       HostRequest::UsageError,
       "kelmora: unknown option \"--json\"; see 'kelmora --help'"},
      {"an unknown option after a path",
       {"disk.img", "--json"},
       HostRequest::UsageError,
       "kelmora: unknown option \"--json\"; see 'kelmora --help'"},
      {"upper-case help",
       {"--HELP"},
       HostRequest::UsageError,
       "kelmora: unknown option \"--HELP\"; see 'kelmora --help'"},
      {"help with a value",
       {"--help=all"},
       HostRequest::UsageError,
       "kelmora: unknown option \"--help=all\"; see 'kelmora --help'"},
      {"the end of options",
       {"--"},
       HostRequest::UsageError,
       "kelmora: unknown option \"--\"; see 'kelmora --help'"},
      {"control bytes, shown replaced",
       {"--\x1b[31m"},
       HostRequest::UsageError,
       "kelmora: unknown option \"--?[31m\"; see 'kelmora --help'"},
  };
  for (const Row& row : rows) {
    // EXPECT lets the loop go on after a failure, so the row's name is printed to tell which case
    // it was.
    EXPECT_EQ(readHostRequest(row.arguments), row.request) << row.name;
    EXPECT_EQ(hostUsageError(row.arguments), row.error) << row.name;
  }
}

TEST(HostCommandLine, HelpNamesEverySettingAndTheManualPage) {
  const std::string help = hostHelpText();
  // The space that ends "KELMORA_DAT " asks for the whole name; a longer name with the same
  // beginning would not satisfy it.
  for (const char* setting : {"KELMORA_DOS_VERSION", "KELMORA_DAT ", "KELMORA_STATUS",
                              "KELMORA_DRIVE_A ... KELMORA_DRIVE_Z", "KELMORA_DEFAULT_DRIVE",
                              "KELMORA_VIDEO_MODE", "KELMORA_SCREEN", "man kelmora"}) {
    EXPECT_NE(help.find(setting), std::string::npos) << setting;
  }
  // A search backwards from position 0 can match only there, so this tests the beginning of the
  // text: 0 when it fits, npos when it does not.
  EXPECT_EQ(help.rfind("Usage: kelmora [DRIVE:]\n", 0), 0u);
  // helpEnding() has to cover all that follows the manual page line: the blank line and what
  // bugReportLines() returns.
  EXPECT_TRUE(help.ends_with("tells the rest.\n" + testing::helpEnding())) << help;
  // A drive may be a disk image in any container format the drives read.
  EXPECT_NE(
      help.find("  KELMORA_DRIVE_A ... KELMORA_DRIVE_Z\n"
                "                         a host directory, or a FAT disk image or block "
                "device,\n"
                "                         raw or in a container (VHD, VHDX, VMDK, QCOW, VDI,\n"
                "                         ImageDisk, TeleDisk, CopyQM, EWF, or a zip, 7z, "
                "tar,\n"
                "                         gzip, xz or bzip2 archive), recognised by content\n"),
      std::string::npos);
  // The help fits an 80-column terminal.
  std::size_t start = 0;
  // end - start is a line's length without its newline. In "abc\nde\n" the first line runs from 0
  // to 3 and measures 3, and the next starts at 4. The limit of 79 leaves the last column free.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
}

}  // namespace
}  // namespace kelmora::platform
