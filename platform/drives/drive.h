// SPDX-License-Identifier: GPL-3.0-or-later
// A drive letter's contents as DOS sees them: directories of 8.3 entries with
// attribute bytes and packed stamps. Made by openDrive from a setting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/directory_entry.h"
#include "platform/disk/formats/disk_format.h"
#include "platform/dos_path.h"

namespace kelmora::platform {

// What find first finds in a directory.
struct EntrySearch {
  bool directoryFound = false;          // false: no such directory, or it cannot be read
  std::optional<DirectoryEntry> entry;  // none: no entry matches
};

class Drive {
 public:
  virtual ~Drive() = default;
  // The entries of the directory named by `path`, components from the root
  // (upper-cased 8.3 names, "." and ".." already resolved), in directory
  // order. nullopt when there is no such directory or it cannot be read.
  virtual std::optional<std::vector<DirectoryEntry>> readDirectory(
      const std::vector<std::string>& path) = 0;
  // The first entry of that directory, in directory order, whose name
  // matches the pattern and whose attributes qualify for the mask (find
  // first's rules); by default, from the whole directory read.
  virtual EntrySearch findFirst(const std::vector<std::string>& path, const PackedName& pattern,
                                std::uint16_t attributeMask);
  // The host names that show as the entry `name` of that directory when more
  // than one does, the one seen first; none otherwise, and always none on a
  // drive whose names are not the host's.
  virtual std::vector<std::string> foldedHostNames(const std::vector<std::string>& path,
                                                   const std::string& name) {
    static_cast<void>(path);
    static_cast<void>(name);
    return {};
  }
};

struct DriveOpening {
  std::unique_ptr<Drive> drive;  // null when the setting cannot be used
  std::string error;             // what is wrong, for the user
};

// What a setting names: a host directory, an image file or block device
// (itself or before a suffix), or nothing usable, with the reason.
enum class DriveKind { Directory, Image, Unusable };
struct DriveKindFound {
  DriveKind kind = DriveKind::Unusable;
  std::string error;  // for an unusable setting
};
DriveKindFound driveKind(const std::string& setting);

// A host directory, or a FAT image file or block device, opened read-only;
// no compressed stream or archive entry in it is unpacked past `unpackLimit`.
DriveOpening openDrive(const std::string& setting, std::uint64_t unpackLimit = kDefaultUnpackLimit);

}  // namespace kelmora::platform
