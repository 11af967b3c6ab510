// SPDX-License-Identifier: GPL-3.0-or-later
// Container formats of disk images, recognised by content: each format is a
// byte source over the file's byte source that yields the disk it holds, and
// a raw image is its own disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

struct DiskOpening {
  std::unique_ptr<ByteSource> disk;  // the disk's bytes; null on failure
  std::string format;                // the format's name, "raw" for a plain image
  std::string error;                 // what is wrong, for the user; empty on success
};

// The most bytes unpacked from one compressed stream or archive entry unless
// the user sets another bound (KELMORA_UNPACK_LIMIT): 64 GiB.
inline constexpr std::uint64_t kDefaultUnpackLimit = 64ull * 1024 * 1024 * 1024;

// Where a container was found and how deep in a chain of parents it lies, so
// that a format can find the files stored beside it and stop endless chains.
struct DiskContext {
  std::string path;       // the host path of the file, for parents, extents and segments
  int depth = 0;          // 0 for the file the user named
  std::string entry;      // the archive entry named after '#'; empty for the only one
  bool inMemory = false;  // unpacked from an archive: `path` is only shown, nothing lies beside
  std::uint64_t unpackLimit = kDefaultUnpackLimit;  // the most bytes unpacked from one stream
  bool unpackedStream = false;  // the bytes of a compressed stream, taken as the image unless a tar
};

inline constexpr int kMaxChainDepth = 16;

// Recognises the format of `file` by its content and opens the disk it holds.
// A file that no container format claims is taken as a raw image, unchanged.
// A recognised container that is damaged, encrypted or of an unsupported
// variant fails with a reason that names the format.
DiskOpening openDisk(std::unique_ptr<ByteSource> file, const DiskContext& context);

// Whether a disk's format is an archive's (its last word is zip, 7z, tar,
// gzip, xz or bzip2, as in "VHD in zip"): only then can an entry be named in it.
bool isArchiveFormat(const std::string& format);

}  // namespace kelmora::platform
