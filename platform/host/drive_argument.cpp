// Mapping a host path argument to a drive letter before the check starts.
#include "platform/host/drive_argument.h"

#include <sys/stat.h>

#include <cctype>

#include "platform/drives/image_drive.h"

namespace kelmora::platform {

namespace {

constexpr char kFirstMapped = 'A';
constexpr char kLastMapped = 'F';

// A value as it may be shown in a message: control characters replaced, cut short.
std::string shown(const std::string& value) {
  std::string text;
  for (const char c : value.substr(0, 200)) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  if (value.size() > 200) text += "...";
  return text;
}

// A DOS switch such as /? or /P, which is the check's and never a host path.
bool isDosSwitch(const std::string& argument) { return argument.size() == 2 && argument[0] == '/'; }

// Whether the path holds something the host reads as a drive (given back
// opened), or a recognised container format that is damaged. A directory
// always counts.
bool holdsDrive(const std::string& argument, bool& exists, std::unique_ptr<Drive>& drive) {
  struct stat status {};
  exists = stat(argument.c_str(), &status) == 0;
  if (exists && !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    return false;
  }
  if (!exists) {
    if (!namesImageDrive(argument)) return false;  // not even before a partition suffix
    exists = true;
  }
  DriveOpening opening = openDrive(argument);
  drive = std::move(opening.drive);
  return drive != nullptr || opening.damagedFormat || S_ISDIR(status.st_mode);
}

}  // namespace

bool checkAcceptsDrive(const std::string& argument) {
  if (argument.size() < 2) return false;
  std::string upper;
  for (const char c : argument) {
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return std::string("A:~B:~C:~D:~E:~F:~").find(upper + '~') != std::string::npos;
}

DriveArgument mapDriveArgument(const std::string& argument, Settings& settings) {
  DriveArgument result;
  if (argument.empty() || checkAcceptsDrive(argument)) return result;
  char letter = kFirstMapped;
  while (letter <= kLastMapped && !settings.drives[static_cast<std::size_t>(letter - 'A')].empty())
    ++letter;
  if (letter > kLastMapped) return result;
  bool exists = false;
  if (!holdsDrive(argument, exists, result.drive)) {
    if (!exists && argument.find('/') != std::string::npos && !isDosSwitch(argument)) {
      result.notice = "kelmora: " + shown(argument) +
                      " names no host directory, disk image or block device; the check "
                      "takes it as typed";
    }
    return result;
  }
  settings.drives[static_cast<std::size_t>(letter - 'A')] = argument;
  result.mapped = true;
  result.letter = letter;
  return result;
}

DriveArgument mapCommandLine(std::vector<std::string>& arguments, Settings& settings) {
  if (arguments.size() != 1) return {};
  DriveArgument result = mapDriveArgument(arguments[0], settings);
  if (result.mapped) arguments = {std::string{result.letter, ':'}};
  return result;
}

}  // namespace kelmora::platform
