// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the volumes a path holds through the drives' own opening: the same
// host-path rules, the file opened once, the same choice of volume.
#include "content/volume.h"

#include "content/directory_volume.h"
#include "content/image_volume.h"
#include "platform/drives/directory_drive.h"
#include "platform/drives/drive.h"
#include "platform/drives/image_drive.h"

namespace kelmora::content {

namespace {

VolumesOpening failed(std::string error, std::string container = "", bool damaged = false) {
  VolumesOpening opening;
  opening.error = std::move(error);
  opening.container = std::move(container);
  opening.damaged = damaged;
  return opening;
}

VolumesOpening openImageVolumes(const std::string& path, std::uint64_t unpackLimit) {
  platform::ImageDiskOpening image = platform::openImageDisk(path, unpackLimit);
  if (!image.disk) return failed(image.error, image.format, image.damaged);
  std::shared_ptr<platform::ByteSource> disk = std::move(image.disk);
  VolumesOpening opening;
  opening.container = image.format;
  // The volume the check's drive would take: a whole-disk volume, or the one
  // partition the setting names, stands alone.
  const platform::VolumeChoice chosen = platform::chooseVolume(*disk, image.shown, image.partition);
  if (image.partition || (chosen.layout && !chosen.partition)) {
    if (!chosen.layout) return failed(chosen.error, image.format);
    auto table = chosen.partition ? platform::readPartitionTable(*disk) : std::nullopt;
    opening.volumes.push_back(
        openImageVolume(disk, chosen, image.format, image.shown, std::move(table)));
    opening.checked = 0;
    return opening;
  }
  // Else every partition that holds a FAT file system, whatever its type.
  const auto table = platform::readPartitionTable(*disk);
  if (!table) return failed(chosen.error, image.format);
  for (const platform::Partition& partition : *table) {
    const platform::VolumeChoice choice =
        platform::chooseVolume(*disk, image.shown, partition.number);
    if (!choice.layout) continue;
    if (chosen.layout && chosen.partition == choice.partition) {
      opening.checked = opening.volumes.size();
    }
    opening.volumes.push_back(openImageVolume(disk, choice, image.format, image.shown, table));
  }
  if (opening.volumes.empty()) {
    return failed(chosen.error.empty() ? image.shown + " has no FAT partition" : chosen.error,
                  image.format);
  }
  return opening;
}

}  // namespace

VolumesOpening openVolumes(const std::string& path, std::uint64_t unpackLimit) {
  const platform::DriveKindFound kind = platform::driveKind(path);
  switch (kind.kind) {
    case platform::DriveKind::Directory: {
      platform::HostDirectoryOpening directory = platform::openHostDirectory(path);
      if (!directory.drive) return failed(directory.error);
      VolumesOpening opening;
      opening.container = "directory";
      opening.volumes.push_back(openDirectoryVolume(std::move(directory.drive), path));
      opening.checked = 0;
      return opening;
    }
    case platform::DriveKind::Image:
      return openImageVolumes(path, unpackLimit);
    case platform::DriveKind::Unusable:
      break;
  }
  return failed(kind.error);
}

}  // namespace kelmora::content
