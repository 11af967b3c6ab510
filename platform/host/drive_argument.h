// A host path given where the check expects a drive: the host maps an
// existing directory, disk image or block device to a free drive letter, so
// `kelmora disk.img` checks the image as `kelmora A:` would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"
#include "platform/host/settings.h"

namespace kelmora::platform {

// Whether the check takes the argument as its drive (A: to F:), tested as
// the check tests its upper-cased command tail.
bool checkAcceptsDrive(const std::string& argument);

struct DriveArgument {
  bool mapped = false;  // settings name the path as `letter`'s drive
  char letter = 0;      // the drive letter given to the path
  std::string notice;   // a line for standard error, or empty
  // The drive as opened to tell it is one; null for a damaged format, whose
  // setting then fails when the host opens it.
  std::unique_ptr<Drive> drive;
};

// Maps `argument` when it is not a drive the check takes but names an
// existing host directory (always taken), or a file or block device, with an
// optional partition suffix (disk.img@2), that holds a disk the host can read
// or a container format that is recognised but damaged (whose drive setting
// then fails as such a setting fails). It goes to the first of A: to F: that
// no KELMORA_DRIVE_x names. Anything else is the check's as typed; an
// argument with a '/' that names nothing gets a notice, since a host path
// was surely meant.
DriveArgument mapDriveArgument(const std::string& argument, Settings& settings);

// The same for kelmora's whole command line: a single argument that is
// mapped becomes that drive ("A:"), as if typed.
DriveArgument mapCommandLine(std::vector<std::string>& arguments, Settings& settings);

}  // namespace kelmora::platform
