// SPDX-License-Identifier: GPL-3.0-or-later
// The floppy archive formats store a disk track by track and sector by
// sector, each sector with its ID field; this places their sectors in the
// linear order DOS reads them (cylinder, head, sector) and serves the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

enum class SectorContent : std::uint8_t {
  Stored,   // the sector's bytes, as they are, at `offset` in the file
  Filled,   // every byte is `fill`
  Encoded,  // `length` bytes at `offset`, expanded by the format's decoder
  Missing,  // recorded without data: it counts for the geometry, cannot be read
};

struct ArchivedSector {
  unsigned cylinder = 0;  // where the track was read
  unsigned head = 0;
  unsigned id = 0;         // the sector number of its ID field
  std::uint32_t size = 0;  // bytes
  SectorContent content = SectorContent::Stored;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint8_t fill = 0;
};

// Expands an encoded sector into `sector` (its whole size); false when the
// encoding is damaged or does not fill the sector exactly.
using SectorDecoder = bool (*)(std::span<const std::uint8_t> encoded,
                               std::span<std::uint8_t> sector);

// The disk the sectors make: the sector size is the first stored one's, the
// geometry spans the cylinders, heads and sector numbers seen. A sector the
// archive lacks, has without data, or has in another size cannot be read.
// Null when there are no sectors.
std::unique_ptr<ByteSource> makeFloppyDisk(std::unique_ptr<ByteSource> file,
                                           std::vector<ArchivedSector> sectors,
                                           SectorDecoder decode);

// Reads a file front to back through a buffer, for the formats whose records
// are parsed in sequence.
class FileCursor {
 public:
  explicit FileCursor(ByteSource& file) : file_(file) {}
  // The next bytes; false, and nothing taken, when the file ends first.
  bool take(std::span<std::uint8_t> out);
  bool skip(std::uint64_t count);
  std::uint64_t offset() const { return offset_; }
  bool atEnd() const { return offset_ >= file_.size(); }

 private:
  ByteSource& file_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bufferStart_ = 0;
};

}  // namespace kelmora::platform
