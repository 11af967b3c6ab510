// SPDX-License-Identifier: GPL-3.0-or-later
// Disk images inside archives and compressed files (.zip, .7z, .tar, and
// .gz, .xz, .bz2 streams), read through libarchive: the image is unpacked
// into memory, up to kArchiveEntryLimit bytes, and recognised again there, so
// a VHD in a zip or a gzipped floppy reads like the image itself.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// The most an entry may hold unpacked: 256 MiB, far more than any DOS disk
// kept this way; a larger one is to be unpacked first.
inline constexpr std::uint64_t kArchiveEntryLimit = 256ull * 1024 * 1024;

// The signatures of zip, 7z, gzip, xz and bzip2, and the "ustar" mark of a
// tar header.
bool recogniseArchive(ByteSource& file);

// The archive's only regular file, or the entry `context.entry` names,
// opened as a disk in its turn. The opening's format is "archive".
DiskOpening openArchive(std::unique_ptr<ByteSource> file, const DiskContext& context);

}  // namespace kelmora::platform
