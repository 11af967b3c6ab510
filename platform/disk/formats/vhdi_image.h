// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual PC and Hyper-V disks: VHD (fixed, dynamic, differencing) and VHDX.
// Dynamic VHDs and VHDX are read by the project's own readers; fixed and
// differencing disks through libvhdi, with their chain of parents.
#pragma once

#include <memory>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// A VHD carries the "conectix" footer at its end (and a copy at its start
// when dynamic); a VHDX starts with "vhdxfile".
bool recogniseVhd(ByteSource& file);
bool recogniseVhdx(ByteSource& file);

DiskOpening openVhd(std::unique_ptr<ByteSource> file, const DiskContext& context);
DiskOpening openVhdx(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
