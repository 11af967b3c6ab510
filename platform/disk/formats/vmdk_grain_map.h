// SPDX-License-Identifier: GPL-3.0-or-later
// A plain monolithic sparse VMDK read through its own grain directory and
// tables, checked when it is opened as qemu checks it; the tables are read a
// piece at a time as reads need them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// What the grain-map reader makes of a VMDK: its disk, or what is wrong with
// it, or neither when it is not a layout this reader takes (descriptor
// files, compressed or stream-optimised extents, disks with a parent), which
// then stay with libvmdk.
struct VmdkGrainMapOpening {
  std::unique_ptr<ByteSource> disk;
  std::string problem;  // after the file's name: "is a VMDK image whose ..."
};

// Reads a hosted sparse extent ("KDMV") that is a whole disk, over the
// container's bytes `file`, which it takes unless it returns neither. A grain
// whose entry is 0 (or 1, with the zero-grain flag) reads as zeros; a grain
// that starts inside another or is cut short by the end of the file cannot
// be read.
VmdkGrainMapOpening openVmdkGrainMap(std::unique_ptr<ByteSource>& file);

}  // namespace kelmora::platform
