// SPDX-License-Identifier: GPL-3.0-or-later
// Forensic disk images in the Expert Witness format (EWF: .E01 and the
// segments .E02, ... beside it), read through libewf.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// "EVF\x09\x0d\x0a\xff\x00" at the start of every segment.
bool recogniseEwf(ByteSource& file);

DiskOpening openEwf(std::unique_ptr<ByteSource> file, const DiskContext& context);

// Opens the given segment files (host paths, already checked) as one disk;
// `shown` names the image in an error. For the fuzz target as well.
DiskOpening openEwfSegments(const std::vector<std::string>& segments, const std::string& shown);

}  // namespace kelmora::platform
