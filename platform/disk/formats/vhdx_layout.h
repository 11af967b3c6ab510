// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes of a plain VHDX read through its block table, parsed here, and
// libvhdi not opened for it.
#pragma once

#include <memory>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// A VHDX whose two headers and two region tables are whole and their check
// values right, with no log to replay, no parent, and only the regions and
// required metadata items it knows, over the container's bytes `file`; the
// reader then reads every block itself. Null, with `file` left untouched, for
// anything else, which stays with libvhdi. Blocks not present, zero or
// unmapped read as zeros; a block past the file's end cannot be read.
std::unique_ptr<ByteSource> openVhdxLayout(std::unique_ptr<ByteSource>& file);

}  // namespace kelmora::platform
