// SPDX-License-Identifier: GPL-3.0-or-later
// Help and version of kelmora, answered by the host before any setting is
// read or anything is shown, and the options it refuses.
#include "platform/host/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/program_info.h"
#include "platform/host/settings.h"
#include "platform/terminal/fd_output.h"

namespace kelmora::platform {

namespace {

// Sorts the arguments into one of four requests and answers all of them but Check.
// answerHostRequest is the way in: it takes the class from readHostRequest, returns an empty
// optional for Check, and otherwise writes to one stream and returns an exit status.
// readHostRequest and hostUsageError both rest on this prefix test, so which arguments are refused
// is decided in one place. Nothing is remembered between calls; each function works from the
// argument list alone.
bool isLongOption(const std::string& argument) { return argument.rfind("--", 0) == 0; }

}  // namespace

HostRequest readHostRequest(const std::vector<std::string>& arguments) {
  // A lone --help or --version has to be matched before the loop below, which would class it as a
  // usage error for its two dashes. With any other count these spellings get no special treatment.
  if (arguments.size() == 1) {
    const std::string& only = arguments[0];
    if (only == "--help" || only == "-h") return HostRequest::Help;
    if (only == "--version") return HostRequest::Version;
  }
  // One long option at any position is enough: {"A:", "--version"} is a UsageError. {"-h", "A:"}
  // has no argument with two dashes and stays Check, as does an empty list.
  for (const std::string& argument : arguments) {
    if (isLongOption(argument)) return HostRequest::UsageError;
  }
  return HostRequest::Check;
}

std::string hostUsageError(const std::vector<std::string>& arguments) {
  // Without this question a lone --help, which is valid, would reach the loop and be reported as
  // misplaced.
  if (readHostRequest(arguments) != HostRequest::UsageError) return "";
  for (const std::string& argument : arguments) {
    if (!isLongOption(argument)) continue;
    // The argument is quoted in its cleaned form, so that control bytes do not reach the terminal:
    // an escape byte after the dashes is shown as '?'.
    const std::string shown = "\"" + shownValue(argument) + "\"";
    // Only the two exact spellings get here, so the argument can be printed as it is. --HELP and
    // --help=all differ from them and are reported as unknown options.
    if (argument == "--help" || argument == "--version") {
      return "kelmora: " + argument + " is given alone; see 'kelmora --help'";
    }
    return "kelmora: unknown option " + shown + "; see 'kelmora --help'";
  }
  return "";
}

std::string hostHelpText() {
  // The test keeps each line to 79 columns and looks for the names of the settings, so a new
  // setting needs an entry here and one in the test's list.
  return "Usage: kelmora [DRIVE:]\n"
         "       kelmora PATH\n"
         "\n"
         "Checks that COMMAND.COM and the two system files in the root of DRIVE\n"
         "(A: to F:; the current drive when none is given) have the sizes and the date\n"
         "and time stamps that the reference table KELMORA.DAT lists for the DOS\n"
         "version, and reports every difference on an emulated 80x25 DOS screen. A\n"
         "host directory, disk image or block device given as PATH is checked as the\n"
         "first of A: to F: that no KELMORA_DRIVE_x names; a PATH (an existing file or\n"
         "directory, or any argument with a /) that cannot be used as a drive is\n"
         "refused, and nothing is checked. The options are --help, -h and --version,\n"
         "each alone; any other command line is the check's own, as under DOS.\n"
         "\n"
         "Settings (environment variables):\n"
         "  KELMORA_DOS_VERSION    the DOS version reported, MAJOR.MINOR (3.30, 6.22), or\n"
         "                         auto: taken from the drive, the version of the record\n"
         "                         of KELMORA.DAT, or of the build of the catalogue\n"
         "                         BUILDS.DAT, that the files fit best (default: auto)\n"
         "  KELMORA_DAT            the host path of the reference table (default: unset;\n"
         "                         ./KELMORA.DAT, else the installed table)\n"
         "  KELMORA_STATUS         dos: the check's own exit statuses; verdict: statuses\n"
         "                         that tell the outcome (default: dos)\n"
         "  KELMORA_DRIVE_A ... KELMORA_DRIVE_Z\n"
         "                         a host directory, or a FAT disk image or block device,\n"
         "                         raw or in a container (VHD, VHDX, VMDK, QCOW, VDI,\n"
         "                         ImageDisk, TeleDisk, CopyQM, EWF, or a zip, 7z, tar,\n"
         "                         gzip, xz or bzip2 archive), recognised by content\n"
         "                         (read-only; disk.img@2 chooses a partition)\n"
         "  KELMORA_DEFAULT_DRIVE  the current drive's letter (default: C, the host's\n"
         "                         current directory unless a drive setting names it)\n"
         "  KELMORA_VIDEO_MODE     the BIOS video mode (default: 3)\n"
         "  KELMORA_SCREEN         terminal, text or cells (default: terminal on a\n"
         "                         terminal, else text)\n"
         "\n"
         "Exit status: 0 the check ended (with KELMORA_STATUS=verdict: 0 all clear, 1 a\n"
         "warning or the danger verdict, 4 not checked); 3 after an \"Error\" report; 2 a\n"
         "malformed setting, an unknown option or a PATH that cannot be used; 5 standard\n"
         "output cannot be written; 128 + N ended by signal N.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n"
         "The manual page, man kelmora, tells the rest.\n"
         "\n" +
         bugReportLines();
}

std::string hostVersionText() { return versionNotice("kelmora"); }

std::optional<int> answerHostRequest(const std::vector<std::string>& arguments) {
  const HostRequest request = readHostRequest(arguments);
  // An empty optional says that nothing was answered, which differs from status 0, where help or
  // version has been printed.
  if (request == HostRequest::Check) return std::nullopt;
  if (request == HostRequest::UsageError) {
    std::fprintf(stderr, "%s\n", hostUsageError(arguments).c_str());
    return 2;
  }
  const std::string text = request == HostRequest::Help ? hostHelpText() : hostVersionText();
  // This has to come before the write. By default, writing to a pipe whose reader has gone raises
  // SIGPIPE and ends the process, and the EPIPE test below would never run.
  FdOutput::ignoreBrokenPipes();
  // A reader that stops early, as in `kelmora --help | head -1`, counts as success. Any other
  // failure, such as a full disk, goes on to status 5. errno is tested directly after the write,
  // before another call can change it.
  if (writeAll(STDOUT_FILENO, text.data(), text.size()) || errno == EPIPE) return 0;
  std::fprintf(stderr, "kelmora: cannot write to standard output: %s\n", std::strerror(errno));
  return 5;
}

}  // namespace kelmora::platform
