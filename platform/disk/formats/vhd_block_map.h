// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes of a plain dynamic VHD read through its block table, which is
// loaded once: libvhdi parses a block's sector bitmap again on every read,
// and the FAT reader reads sector by sector.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// A dynamic VHD (disk type 3, no parent) whose footer, header and block table
// are as its format describes them, over the container's bytes `file`, for a
// disk of `diskSize` bytes (as libvhdi reports it). Null, with `file` left
// untouched, for anything else (fixed or differencing disks, an odd layout),
// which then stays with libvhdi. Sectors whose bitmap bit is clear read as
// zeros; unallocated blocks too.
std::unique_ptr<ByteSource> openVhdBlockMap(std::unique_ptr<ByteSource>& file,
                                            std::uint64_t diskSize);

}  // namespace kelmora::platform
