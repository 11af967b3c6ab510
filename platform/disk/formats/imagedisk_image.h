// SPDX-License-Identifier: GPL-3.0-or-later
// ImageDisk (.IMD) floppy archives: a text header, then track records with
// their sector numbering and per-sector data records, read as the disk in
// the order DOS sees it.
#pragma once

#include <memory>

#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// True when the file begins with the "IMD " header text.
bool recogniseImageDisk(ByteSource& file);

// Checks every track record and indexes the tracks by place; a sector stored
// compressed reads as its fill byte.
DiskOpening openImageDisk(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
