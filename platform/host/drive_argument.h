// SPDX-License-Identifier: GPL-3.0-or-later
// A host path given where the check expects a drive: the host maps an
// existing directory, disk image or block device to a free drive letter, so
// `kelmora disk.img` checks the image as `kelmora A:` would, and refuses a
// host path it cannot use as a drive rather than let the check ignore it.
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

// Whether the argument is a host path: not a drive the check takes, and it
// names an existing host directory or file (itself, or before a partition
// suffix or archive entry), or holds a '/' without being a two-character
// DOS switch such as /?.
bool isHostPath(const std::string& argument);

struct DriveArgument {
  bool mapped = false;  // settings name the path as `letter`'s drive
  char letter = 0;      // the drive letter given to the path
  // Why a host path cannot be used, one line for standard error after the
  // program's name; empty when the argument is mapped or the check's own.
  std::string refusal;
  std::unique_ptr<Drive> drive;  // the drive as opened to tell it is one
};

// Maps a host path to the first of A: to F: that no KELMORA_DRIVE_x names,
// when it opens as a drive: a directory (always, even one that cannot be
// listed), or a file or block device holding a disk the host reads, with an
// optional partition suffix (disk.img@2) and archive entry (a.zip#DISK.IMA).
// A host path that does not open, or finds all six letters named, is
// refused with the reason. An argument that is no host path is the check's.
DriveArgument mapDriveArgument(const std::string& argument, Settings& settings);

// The same for kelmora's whole command line: a single argument that is
// mapped becomes that drive ("A:"), as if typed; two or more arguments of
// which one is a host path are refused, since a run checks one drive.
DriveArgument mapCommandLine(std::vector<std::string>& arguments, Settings& settings);

}  // namespace kelmora::platform
