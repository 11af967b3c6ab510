// SPDX-License-Identifier: GPL-3.0-or-later
// The floppy archive formats keep a disk as tracks of sectors, each sector
// known by its ID field; this lays their sectors out in the linear order DOS
// reads them, by the geometry the disk's FAT volume records, and serves the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// How the sectors of a disk are laid out: sector n is sector number
// n % sectorsPerTrack + 1 of head n / sectorsPerTrack % heads, cylinder
// n / (sectorsPerTrack * heads).
struct FloppyGeometry {
  std::uint32_t sectorSize = 0;  // bytes
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t heads = 0;
  std::uint64_t sectorCount = 0;
};

// A floppy archive: its sectors, found as a drive finds them, by the ID field
// on the track the heads read at a cylinder and head.
class FloppyArchive {
 public:
  virtual ~FloppyArchive() = default;
  // The layout the archive's own tracks show, for a disk whose volume
  // records none.
  virtual FloppyGeometry ownGeometry() const = 0;
  // Fills `sector` with the sector whose ID field is (cylinder, head,
  // number); false when the archive lacks it, keeps it without data or with a
  // data error, or in another size than `sector`'s.
  virtual bool readSector(std::uint64_t cylinder, std::uint32_t head, std::uint32_t number,
                          std::span<std::uint8_t> sector) = 0;
};

// The disk the archive holds. Laid out first by the archive's own geometry;
// when a FAT volume is found there that records the disk's geometry (its
// parameter block, or an early floppy's media byte), by that geometry and as
// many sectors as the volume has, so tracks and sectors beyond it are ignored.
// A sector the archive cannot give cannot be read.
std::unique_ptr<ByteSource> makeFloppyDisk(std::unique_ptr<FloppyArchive> archive);

// Reads a file front to back through a buffer, for the formats whose records
// are parsed in sequence.
class FileCursor {
 public:
  explicit FileCursor(ByteSource& file, std::uint64_t start = 0) : file_(file), offset_(start) {}
  // The next bytes; false, and nothing taken, when the file ends first.
  bool take(std::span<std::uint8_t> out);
  bool skip(std::uint64_t count);
  void seek(std::uint64_t offset) { offset_ = offset; }
  std::uint64_t offset() const { return offset_; }
  bool atEnd() const { return offset_ >= file_.size(); }

 private:
  ByteSource& file_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bufferStart_ = 0;
};

}  // namespace kelmora::platform
