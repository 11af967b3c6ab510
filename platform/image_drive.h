// FAT12, FAT16 and FAT32 disk images and block devices as read-only drives.
#pragma once

#include <string>

#include "platform/drive.h"

namespace kelmora::platform {

// A whole-disk image or a partitioned one (MBR); fails with a reason when the
// file holds no FAT file system.
DriveOpening openImageDrive(const std::string& path);

}  // namespace kelmora::platform
