// A drive letter's contents as DOS sees them: directories of 8.3 entries with
// attribute bytes and packed stamps. Made by openDrive from a setting.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/directory_entry.h"

namespace kelmora::platform {

class Drive {
 public:
  virtual ~Drive() = default;
  // The entries of the directory named by `path`, components from the root
  // (upper-cased 8.3 names, "." and ".." already resolved), in directory
  // order. nullopt when there is no such directory or it cannot be read.
  virtual std::optional<std::vector<DirectoryEntry>> readDirectory(
      const std::vector<std::string>& path) = 0;
};

struct DriveOpening {
  std::unique_ptr<Drive> drive;  // null when the setting cannot be used
  std::string error;             // what is wrong, for the user
  // The file is a container format recognised by its content that cannot be
  // read (damaged, encrypted, an unsupported variant), not merely no disk.
  bool damagedFormat = false;
};

// A host directory, or a FAT image file or block device, opened read-only.
DriveOpening openDrive(const std::string& setting);

}  // namespace kelmora::platform
