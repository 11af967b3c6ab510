// SPDX-License-Identifier: GPL-3.0-or-later
// VMware disks through libvmdk: monolithic sparse, stream-optimized,
// monolithic flat and split (2 GB extents), and snapshots read with their
// parents.
#pragma once

#include <memory>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// A sparse extent starts with "KDMV" (or "COWD" for the older kind); a
// descriptor file starts with "# Disk DescriptorFile".
bool recogniseVmdk(ByteSource& file);

DiskOpening openVmdk(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
