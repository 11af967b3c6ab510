// SPDX-License-Identifier: GPL-3.0-or-later
// FAT disk images as drives: picks the volume (whole disk or a partition) and
// serves its directories.
#include "platform/drives/image_drive.h"

#include <sys/stat.h>

#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

namespace {

class ImageDrive : public Drive {
 public:
  ImageDrive(std::unique_ptr<ByteSource> source, std::uint64_t offset, const FatLayout& layout)
      : source_(std::move(source)), volume_(*source_, offset, layout) {}

  std::optional<std::vector<DirectoryEntry>> readDirectory(
      const std::vector<std::string>& path) override {
    return volume_.readDirectory(path);
  }

 private:
  std::unique_ptr<ByteSource> source_;
  FatVolume volume_;
};

struct SplitSetting {
  std::string path;
  int partition = 0;
};

constexpr int kMaxPartitionNumber = 999;

// "PATH@N" with N decimal, at most three digits.
std::optional<SplitSetting> splitPartitionSuffix(const std::string& setting) {
  std::size_t at = setting.rfind('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::string digits = setting.substr(at + 1);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number > kMaxPartitionNumber) return std::nullopt;
  return SplitSetting{setting.substr(0, at), number};
}

bool isImageFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

constexpr std::uint64_t kMbrSectorSize = 512;

// The volume at `sector` of the disk, when it holds a FAT file system there.
VolumeChoice volumeAt(ByteSource& disk, std::uint64_t sector, std::optional<int> partition) {
  VolumeChoice choice;
  if (sector > UINT64_MAX / kMbrSectorSize) return choice;
  choice.layout = probeFatVolume(disk, sector * kMbrSectorSize);
  choice.firstSector = sector;
  choice.partition = partition;
  return choice;
}

VolumeChoice noVolume(std::string error) {
  VolumeChoice choice;
  choice.error = std::move(error);
  return choice;
}

}  // namespace

VolumeChoice chooseVolume(ByteSource& disk, const std::string& name, std::optional<int> partition) {
  if (!partition || *partition == 0) {
    if (probeFatVolume(disk, 0)) return volumeAt(disk, 0, std::nullopt);
    if (partition) return noVolume(name + " is not a FAT disk image");
  }
  auto partitions = readPartitionTable(disk);
  if (!partitions) return noVolume(name + " is not a FAT disk image");
  if (partition) {
    for (const Partition& p : *partitions) {
      if (p.number != *partition) continue;
      VolumeChoice choice = volumeAt(disk, p.firstSector, p.number);
      if (!choice.layout) {
        choice.error =
            "partition " + std::to_string(p.number) + " of " + name + " holds no FAT file system";
      }
      return choice;
    }
    return noVolume(name + " has no partition " + std::to_string(*partition));
  }
  // The first visible FAT partition that holds a FAT file system; when there
  // is none, the first hidden one, as a disk whose only DOS partition a boot
  // manager has hidden holds its DOS there.
  for (const bool hidden : {false, true}) {
    for (const Partition& p : *partitions) {
      if (!isFatPartitionType(p.type) || isHiddenFatPartitionType(p.type) != hidden) continue;
      VolumeChoice choice = volumeAt(disk, p.firstSector, p.number);
      if (choice.layout) return choice;
    }
  }
  return noVolume(name + " has no FAT partition");
}

DriveOpening openImageDrive(std::unique_ptr<ByteSource> source, const std::string& name,
                            std::optional<int> partition) {
  VolumeChoice choice = chooseVolume(*source, name, partition);
  if (!choice.layout) return {nullptr, choice.error};
  return {std::make_unique<ImageDrive>(std::move(source), choice.firstSector * kMbrSectorSize,
                                       *choice.layout),
          ""};
}

namespace {

// What a setting names: the host file, the archive entry after '#' and the
// partition after '@'. The whole setting is a file's name when such a file
// exists; else "PATH@N", "PATH#ENTRY" or "PATH#ENTRY@N", split at the last
// '#' only when PATH exists.
struct NamedImage {
  std::string path;
  std::string entry;
  std::optional<int> partition;
};

std::optional<NamedImage> nameImage(const std::string& setting) {
  if (isImageFile(setting)) return NamedImage{setting, "", std::nullopt};
  auto split = splitPartitionSuffix(setting);
  if (split && isImageFile(split->path)) return NamedImage{split->path, "", split->partition};
  auto splitEntry =
      [](const std::string& text) -> std::optional<std::pair<std::string, std::string>> {
    std::size_t hash = text.rfind('#');
    if (hash == std::string::npos || hash == 0 || hash + 1 == text.size()) return std::nullopt;
    if (!isImageFile(text.substr(0, hash))) return std::nullopt;
    return std::pair{text.substr(0, hash), text.substr(hash + 1)};
  };
  // A trailing "@N" after an entry is taken as the partition.
  if (split) {
    if (auto entry = splitEntry(split->path)) {
      return NamedImage{entry->first, entry->second, split->partition};
    }
  }
  if (auto entry = splitEntry(setting)) {
    return NamedImage{entry->first, entry->second, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

ImageDiskOpening openImageDisk(const std::string& setting, std::uint64_t unpackLimit) {
  ImageDiskOpening result;
  std::optional<NamedImage> named = nameImage(setting);
  ByteSourceOpening opening = openFileByteSource(named ? named->path : setting);
  if (!opening.source) {
    result.error = opening.error;
    return result;
  }
  const std::string path = named ? named->path : setting;
  const std::string entry = named ? named->entry : "";
  DiskOpening disk = openDisk(
      std::move(opening.source),
      DiskContext{
          .path = path, .depth = 0, .entry = entry, .inMemory = false, .unpackLimit = unpackLimit});
  result.format = disk.format;
  if (!disk.disk) {
    // Any file no format claims is a raw image: only a recognised container fails here.
    result.error = disk.error;
    result.damaged = true;
    return result;
  }
  if (!entry.empty() && !isArchiveFormat(disk.format)) {
    result.error = path + " is not an archive, so it has no entry " + entry;
    return result;
  }
  result.disk = std::move(disk.disk);
  result.shown = entry.empty() ? path : path + "#" + entry;
  result.partition = named ? named->partition : std::nullopt;
  return result;
}

DriveOpening openImageDrive(const std::string& setting, std::uint64_t unpackLimit) {
  ImageDiskOpening disk = openImageDisk(setting, unpackLimit);
  if (!disk.disk) return {nullptr, disk.error};
  return openImageDrive(std::move(disk.disk), disk.shown, disk.partition);
}

bool namesImageDrive(const std::string& setting) { return nameImage(setting).has_value(); }

}  // namespace kelmora::platform
