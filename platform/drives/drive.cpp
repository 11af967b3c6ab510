// SPDX-License-Identifier: GPL-3.0-or-later
// Chooses the kind of drive a setting names: a host directory, or a FAT image
// file or block device.
#include "platform/drives/drive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/drives/directory_drive.h"
#include "platform/drives/image_drive.h"

namespace kelmora::platform {

DriveOpening openDrive(const std::string& setting, std::uint64_t unpackLimit) {
  if (setting.empty()) return DriveOpening{nullptr, "the path is empty"};
  struct stat status {};
  if (stat(setting.c_str(), &status) != 0) {
    const int error = errno;
    // An image path with a partition suffix, such as disk.img@2.
    if (namesImageDrive(setting)) return openImageDrive(setting, unpackLimit);
    if (error == ENOENT || error == ENOTDIR) {
      return DriveOpening{nullptr, setting + " does not exist"};
    }
    return DriveOpening{nullptr, setting + " cannot be reached: " + std::strerror(error)};
  }
  if (S_ISDIR(status.st_mode)) return openDirectoryDrive(setting);
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))
    return openImageDrive(setting, unpackLimit);
  return DriveOpening{nullptr,
                      setting + " is neither a directory, a disk image nor a block device"};
}

}  // namespace kelmora::platform
