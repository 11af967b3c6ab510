// SPDX-License-Identifier: GPL-3.0-or-later
// A FAT volume of a disk image or block device as a content volume: its
// disk's sectors, its facts and its files' bytes through their cluster chains.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/volume.h"
#include "platform/disk/byte_source.h"
#include "platform/drives/image_drive.h"

namespace kelmora::content {

// The volume `choice` names on `disk` (shared by every volume of the disk);
// `container` is the format that held the disk, `shown` the setting without
// a partition suffix, `partitions` the disk's table (none for a whole-disk
// volume).
std::unique_ptr<Volume> openImageVolume(std::shared_ptr<platform::ByteSource> disk,
                                        const platform::VolumeChoice& choice,
                                        const std::string& container, const std::string& shown,
                                        std::optional<std::vector<platform::Partition>> partitions);

}  // namespace kelmora::content
