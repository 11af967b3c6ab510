// SPDX-License-Identifier: GPL-3.0-or-later
// gzip, xz and bzip2 streams decoded with zlib, liblzma and libbz2 (each
// opened when first needed), one after another as the bytes are asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/unpacked_file.h"
#include "platform/shared_library.h"

namespace kelmora::platform {

enum class Compression { kNone, kGzip, kXz, kBzip2 };

// Which compressed stream the file starts with, by its signature.
Compression recogniseCompression(ByteSource& file);

// The library that decodes it.
Library compressionLibrary(Compression compression);

struct StreamOpening {
  std::unique_ptr<ByteStream> stream;  // null when the library cannot be used
  std::string error;
};

// The decoded bytes of `file`, which starts with a stream of `compression`;
// concatenated streams (members) are decoded one after another. An xz
// file states its unpacked size (from its indexes, when they are whole), so
// opening it decodes only what is read, and one of several blocks decodes
// only the blocks read; gzip and bzip2 are decoded to their end for their
// size.
StreamOpening openCompressedStream(std::unique_ptr<ByteSource> file, Compression compression);

}  // namespace kelmora::platform
