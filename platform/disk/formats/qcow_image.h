// SPDX-License-Identifier: GPL-3.0-or-later
// QEMU disks: QCOW version 1, 2 and 3 with zlib-compressed clusters, read
// through libqcow, with their chain of backing files. The header is checked
// here first, because libqcow fails on some variants without saying why and
// reads encrypted images without a key as if they were plain.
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
// corrupt mark. Empty when libqcow can read it.
std::string qcowHeaderProblem(ByteSource& file);

DiskOpening openQcow(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
