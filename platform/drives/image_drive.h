// SPDX-License-Identifier: GPL-3.0-or-later
// FAT12, FAT16 and FAT32 disk images and block devices as read-only drives.
//
// A setting names an image file or block device, optionally followed by a
// partition suffix "@N":
//   disk.img     a whole-disk ("superfloppy") volume when sector 0 holds a FAT
//                boot sector (or the disk is an early floppy without one), else
//                the first visible FAT partition of its MBR (types 01h, 04h,
//                06h, 0Bh, 0Ch, 0Eh), or when none holds a FAT file system,
//                the first hidden one (11h, 14h, 16h, 1Bh, 1Ch, 1Eh)
//   disk.img@N   partition N: 1 to 4 the primary entries of the MBR, 5 on the
//                logical partitions of the extended partition in chain order
//                (any partition type, hidden ones included, as long as it holds
//                a FAT file system)
//   disk.img@0   the whole disk as one volume, ignoring any partition table
// A path that itself ends in "@N" is taken whole when such a file exists.
// Listings hold the entries as stored (raw name bytes, attribute, packed stamps,
// size), without deleted, long-name and volume-label entries; subdirectories
// list their "." and ".." entries, as DOS does.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/disk/byte_source.h"
#include "platform/disk/fat_volume.h"
#include "platform/disk/partition_table.h"
#include "platform/drives/drive.h"

namespace kelmora::platform {

// Opens the image or device a setting names (see above); fails with a reason
// when it cannot be opened or holds no FAT file system where asked.
DriveOpening openImageDrive(const std::string& setting,
                            std::uint64_t unpackLimit = kDefaultUnpackLimit);

// The same over any byte source; `name` is used in the reasons, `partition` is
// nullopt for the default choice, 0 for the whole disk, N for partition N.
DriveOpening openImageDrive(std::unique_ptr<ByteSource> source, const std::string& name,
                            std::optional<int> partition);

// An image setting opened down to its disk: the file opened once, its
// container unpacked within the limit, the archive entry checked.
struct ImageDiskOpening {
  std::unique_ptr<ByteSource> disk;  // null on failure
  std::string format;                // the container's name, "raw" for a plain image
  std::string shown;                 // the path, or "PATH#ENTRY", as the reasons name it
  std::optional<int> partition;      // the setting's "@N", none without one
  std::string error;
  bool damaged = false;  // a container was recognised but cannot be read
};
ImageDiskOpening openImageDisk(const std::string& setting,
                               std::uint64_t unpackLimit = kDefaultUnpackLimit);

// The volume a drive of the disk serves, chosen by the rules above;
// `partition` as for openImageDrive.
struct VolumeChoice {
  std::optional<FatLayout> layout;  // none when there is no such volume
  std::uint64_t firstSector = 0;    // 512-byte sectors from the disk's start
  std::optional<int> partition;     // the partition's number; none for the whole disk
  std::string error;                // why there is none
};
VolumeChoice chooseVolume(ByteSource& disk, const std::string& name, std::optional<int> partition);

// True when the setting names a regular file or block device, itself or
// before a partition suffix: what openImageDrive should be asked to open.
bool namesImageDrive(const std::string& setting);

}  // namespace kelmora::platform
