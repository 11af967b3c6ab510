// SPDX-License-Identifier: GPL-3.0-or-later
// A host folder as a content volume: the directory drive's entries and its
// host files' bytes; it has no sectors and no boot records.
#pragma once

#include <memory>
#include <string>

#include "content/volume.h"
#include "platform/drives/directory_drive.h"

namespace kelmora::content {

// The folder the drive serves, under the setting `path`.
std::unique_ptr<Volume> openDirectoryVolume(std::unique_ptr<platform::HostDirectoryDrive> drive,
                                            const std::string& path);

}  // namespace kelmora::content
