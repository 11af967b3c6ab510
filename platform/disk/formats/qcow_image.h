// SPDX-License-Identifier: GPL-3.0-or-later
// QEMU disks: QCOW version 1, 2 and 3 with zlib-compressed clusters, read
// through their own cluster map, with their chain of backing files (QCOW or
// raw). Variants that are not read (encryption, zstd, subclusters) are
// refused by name from the header.
#pragma once

#include <memory>
#include <string>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// "QFI\xfb" at the start.
bool recogniseQcow(ByteSource& file);

// What stops a QCOW image from being read, from its header alone: a header
// cut short, an unknown version, encryption, zstd compression, extended L2
// entries, an external data file, unknown incompatible features, or the
// corrupt mark. Empty when it can be read.
std::string qcowHeaderProblem(ByteSource& file);

DiskOpening openQcow(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
