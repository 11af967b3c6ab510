// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes of a plain monolithic sparse VMDK read through its grain
// directory and tables, each table loaded once: libvmdk builds a list of
// every grain of a table again and again as the FAT reader reads sector by
// sector.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// A hosted sparse extent ("KDMV") that is the whole disk of `diskSize` bytes
// (as libvmdk reports it), its grains not compressed, over the container's
// bytes `file`. Null, with `file` left untouched, for anything else, which
// stays with libvmdk. A grain whose table entry is 0 reads as zeros; a read
// that meets anything else it does not know (a missing grain table, a zeroed
// grain entry, a grain past the file's end) is handed to `library`, which
// must outlive the reader.
std::unique_ptr<ByteSource> openVmdkGrainMap(std::unique_ptr<ByteSource>& file,
                                             std::uint64_t diskSize, ByteSource& library);

}  // namespace kelmora::platform
