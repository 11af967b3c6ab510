// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes of a plain VHDX read through its block table, parsed here:
// libvhdi works out the check values of both 64 KiB region tables byte by
// byte at every opening, which costs more than the rest of a check.
#pragma once

#include <memory>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// A VHDX whose two headers and two region tables are whole and their check
// values right, with no log to replay, no parent, and only the regions and
// required metadata items it knows, over the container's bytes `file`. Null,
// with `file` left untouched, for anything else, which stays with libvhdi.
// Blocks not present read as zeros; a read that meets any other block state
// or a block past the file's end is handed to `library`, which must outlive
// the reader.
std::unique_ptr<ByteSource> openVhdxLayout(std::unique_ptr<ByteSource>& file, ByteSource& library);

}  // namespace kelmora::platform
