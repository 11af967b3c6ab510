// SPDX-License-Identifier: GPL-3.0-or-later
// Disk images inside archives and compressed files: a gzip, xz or bzip2
// stream is decoded directly, an entry of a zip, 7z or tar through
// libarchive; either is unpacked lazily into a temporary file, up to the
// unpack limit, and recognised again there, so a VHD in a zip or a gzipped
// floppy reads like the image itself.
#pragma once

#include <memory>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// The signatures of zip, 7z, gzip, xz and bzip2, and the "ustar" mark of a
// tar header.
bool recogniseArchive(ByteSource& file);

// The stream's bytes, or the archive's only regular file, or the entry
// `context.entry` names, opened as a disk in its turn. The opening's format
// names the archive, and what it holds when that is a container itself:
// "zip", "VHD in zip", "tar in gzip".
DiskOpening openArchive(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
