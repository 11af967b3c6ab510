// SPDX-License-Identifier: GPL-3.0-or-later
// VDI disk images (the virtual disks of a well-known desktop hypervisor):
// fixed and dynamic images read through their block map; a differencing
// image is refused with the identity of the disk it depends on.
#pragma once

#include <memory>

#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// True when the file carries the VDI signature at byte 40h.
bool recogniseVdi(ByteSource& file);

// Reads the header and the block map; the disk's bytes are then served from
// the allocated blocks, unallocated ones reading as zeros.
DiskOpening openVdi(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
