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

// Walks the whole result of readDirectory in order and stops at the first entry that passes both
// the attribute and the name test.
EntrySearch Drive::findFirst(const std::vector<std::string>& path, const PackedName& pattern,
                             std::uint16_t attributeMask) {
  const std::optional<std::vector<DirectoryEntry>> entries = readDirectory(path);
  // The default result keeps directoryFound false, so a failed read stays distinct from a
  // directory with no match, which returns true with no entry.
  if (!entries) return {};
  EntrySearch search;
  search.directoryFound = true;
  for (const DirectoryEntry& entry : *entries) {
    if (!attributesQualify(entry.attributes, attributeMask)) continue;
    if (!matchesPattern(pattern, entry.name)) continue;
    search.entry = entry;
    break;
  }
  return search;
}

DriveKindFound driveKind(const std::string& setting) {
  if (setting.empty()) return {DriveKind::Unusable, "the path is empty"};
  struct stat status {};
  // stat follows symbolic links, so a link to a directory counts as a directory, while a dangling
  // one fails here.
  if (stat(setting.c_str(), &status) != 0) {
    // Saved first because namesImageDrive may change errno, and the messages below depend on the
    // error from stat.
    const int error = errno;
    // An image path with a partition suffix, such as disk.img@2.
    if (namesImageDrive(setting)) return {DriveKind::Image, ""};
    if (error == ENOENT || error == ENOTDIR) {
      return {DriveKind::Unusable, setting + " does not exist"};
    }
    return {DriveKind::Unusable, setting + " cannot be reached: " + std::strerror(error)};
  }
  if (S_ISDIR(status.st_mode)) return {DriveKind::Directory, ""};
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return {DriveKind::Image, ""};
  return {DriveKind::Unusable,
          setting + " is neither a directory, a disk image nor a block device"};
}

DriveOpening openDrive(const std::string& setting, std::uint64_t unpackLimit) {
  DriveKindFound found = driveKind(setting);
  switch (found.kind) {
    case DriveKind::Directory:
      return openDirectoryDrive(setting);
    case DriveKind::Image:
      return openImageDrive(setting, unpackLimit);
    case DriveKind::Unusable:
      break;
  }
  // Reached for Unusable, handing driveKind's reason on with a null drive.
  return DriveOpening{nullptr, found.error};
}

}  // namespace kelmora::platform
