// SPDX-License-Identifier: GPL-3.0-or-later
// Mapping a host path argument to a drive letter before the check starts.
#include "platform/host/drive_argument.h"

#include <sys/stat.h>

#include <cctype>

#include "platform/drives/image_drive.h"

namespace kelmora::platform {

namespace {

// Turns a host path on the command line into a drive letter and leaves other arguments to the
// check. mapCommandLine deals with the number of arguments, mapDriveArgument picks a letter and
// opens the path, and isHostPath decides for both what counts as a path. The caller's settings and
// argument list change only once the drive has opened, so a refusal leaves both as they were.
constexpr char kFirstMapped = 'A';
constexpr char kLastMapped = 'F';

// A DOS switch such as /? or /P, which is the check's and never a host path.
bool isDosSwitch(const std::string& argument) { return argument.size() == 2 && argument[0] == '/'; }

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

bool checkAcceptsDrive(const std::string& argument) {
  // Needed for the search below: "" would look for "~" and ":" for ":~", and both occur in the
  // list.
  if (argument.size() < 2) return false;
  std::string upper;
  for (const char c : argument) {
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  // The added '~' makes a match end where a drive ends: "a:" becomes "A:~" and is found, "A"
  // becomes "A~" and is not.
  return std::string("A:~B:~C:~D:~E:~F:~").find(upper + '~') != std::string::npos;
}

bool isHostPath(const std::string& argument) {
  if (argument.empty() || checkAcceptsDrive(argument)) return false;
  // Existence comes before the slash test, so a plain name such as disk.img counts when the file
  // is there. Without a slash, a name that matches nothing is left to the check.
  if (exists(argument) || namesImageDrive(argument)) return true;
  return argument.find('/') != std::string::npos && !isDosSwitch(argument);
}

DriveArgument mapDriveArgument(const std::string& argument, Settings& settings) {
  DriveArgument result;
  if (!isHostPath(argument)) return result;
  char letter = kFirstMapped;
  // With A and C named this stops at B; with all six named it ends at 'G', past the last letter.
  while (letter <= kLastMapped && !settings.drives[static_cast<std::size_t>(letter - 'A')].empty())
    ++letter;
  if (letter > kLastMapped) {
    result.refusal = shownValue(argument) +
                     " cannot be given a drive: KELMORA_DRIVE_A to KELMORA_DRIVE_F all name "
                     "drives already";
    return result;
  }
  DriveOpening opening = openDrive(argument, settings.unpackLimit);
  if (!opening.drive) {
    // The reason quotes the path as typed: shown cleaned, in one line.
    result.refusal = shownReason(opening.error, argument) + "; it cannot be used as a drive";
    return result;
  }
  settings.drives[static_cast<std::size_t>(letter - 'A')] = argument;
  result.mapped = true;
  result.letter = letter;
  result.drive = std::move(opening.drive);
  return result;
}

DriveArgument mapCommandLine(std::vector<std::string>& arguments, Settings& settings) {
  if (arguments.size() > 1) {
    DriveArgument result;
    for (const std::string& argument : arguments) {
      // The first host path is the one named in the refusal. When there is none, the result stays
      // empty and the arguments go on unchanged.
      if (!isHostPath(argument)) continue;
      result.refusal = "\"" + shownValue(argument) +
                       "\" is a host path, and a run checks one drive: give it alone; see "
                       "'kelmora --help'";
      break;
    }
    return result;
  }
  if (arguments.empty()) return {};
  DriveArgument result = mapDriveArgument(arguments[0], settings);
  // The braces build the string from two characters, so letter 'B' gives "B:".
  if (result.mapped) arguments = {std::string{result.letter, ':'}};
  return result;
}

}  // namespace kelmora::platform
