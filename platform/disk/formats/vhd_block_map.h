// SPDX-License-Identifier: GPL-3.0-or-later
// A plain dynamic VHD read through its own block table, checked whole when it
// is opened as qemu checks it; the table is read a piece at a time as reads
// need it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// What the block-table reader makes of a VHD: its disk, or what is wrong
// with it, or neither when it is not a dynamic disk (fixed and differencing
// disks stay with libvhdi).
struct VhdBlockMapOpening {
  std::unique_ptr<ByteSource> disk;
  std::string problem;  // after the file's name: "is a VHD image whose ..."
};

// Reads a dynamic VHD (disk type 3) over the container's bytes `file`, which
// it takes unless it returns neither. A block's data is read whatever its
// sector bitmap says, as qemu reads it; unallocated blocks read as zeros. The
// disk's size is the one qemu gives it (its geometry's, or the footer's for
// the creators that write that).
VhdBlockMapOpening openVhdBlockMap(std::unique_ptr<ByteSource>& file);

}  // namespace kelmora::platform
