// SPDX-License-Identifier: GPL-3.0-or-later
// CopyQM (.CQM) floppy archives: a 133-byte header with the disk's geometry,
// an optional comment, then the sectors of every track in DOS order, run-length
// coded.
#pragma once

#include <memory>

#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// True when the file begins with the signature "CQ" 14h.
bool recogniseCopyQm(ByteSource& file);

// Checks the header; the body's runs are decoded as far as reads need them.
DiskOpening openCopyQm(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
