// SPDX-License-Identifier: GPL-3.0-or-later
// Sector layout and reads for the floppy archive formats.
#include "platform/disk/formats/floppy_sectors.h"

#include <algorithm>
#include <cstring>

#include "platform/disk/fat_volume.h"

namespace kelmora::platform {

namespace {

// sectorsPerTrack and heads are divisors in FloppyDisk::readSector, so a zero must be refused
// before layOut. A zero sectorCount passes and gives a disk of size 0.
bool usable(const FloppyGeometry& geometry) {
  return geometry.sectorSize != 0 && geometry.sectorsPerTrack != 0 && geometry.heads != 0;
}

class FloppyDisk : public ByteSource {
 public:
  FloppyDisk(std::unique_ptr<FloppyArchive> archive, const FloppyGeometry& geometry)
      : archive_(std::move(archive)) {
    layOut(geometry);
  }

  // Runs again when the volume records another geometry. partial_ must stay exactly one sector
  // long, because an archive refuses a sector of another size than the span it is given.
  void layOut(const FloppyGeometry& geometry) {
    geometry_ = geometry;
    partial_.resize(geometry.sectorSize);
  }

  std::uint64_t size() const override { return geometry_.sectorCount * geometry_.sectorSize; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), size())) return false;
    return forEachUnit(
        offset, buffer, geometry_.sectorSize,
        [this](std::uint64_t index, std::uint64_t within, std::span<std::uint8_t> part) {
          // A whole sector goes straight into the caller's buffer; a part goes through partial_.
          // With 512-byte sectors, 512 bytes from offset 2816 are the last 256 of sector 5 and the
          // first 256 of sector 6.
          if (part.size() == geometry_.sectorSize) return readSector(index, part);
          if (!readSector(index, partial_)) return false;
          std::memcpy(part.data(), partial_.data() + within, part.size());
          return true;
        });
  }

 private:
  bool readSector(std::uint64_t index, std::span<std::uint8_t> sector) {
    // With 3 sectors a track and 2 heads, index 10 gives perCylinder 6, cylinder 1, inCylinder 4,
    // so head 1 and sector 4 % 3 + 1 = 2.
    const std::uint64_t perCylinder = std::uint64_t{geometry_.sectorsPerTrack} * geometry_.heads;
    const std::uint64_t inCylinder = index % perCylinder;
    return archive_->readSector(
        index / perCylinder, static_cast<std::uint32_t>(inCylinder / geometry_.sectorsPerTrack),
        static_cast<std::uint32_t>(inCylinder % geometry_.sectorsPerTrack) + 1, sector);
  }

  std::unique_ptr<FloppyArchive> archive_;
  FloppyGeometry geometry_;
  std::vector<std::uint8_t> partial_;  // a sector read in part
};

}  // namespace

std::unique_ptr<ByteSource> makeFloppyDisk(std::unique_ptr<FloppyArchive> archive) {
  // Taken before the archive is moved into the disk below.
  const FloppyGeometry own = archive->ownGeometry();
  if (!usable(own)) return nullptr;
  auto disk = std::make_unique<FloppyDisk>(std::move(archive), own);
  // The volume is looked for as the FAT reader looks for it, so the layout is
  // the one the check then reads by.
  if (std::optional<FatLayout> volume = probeFatVolume(*disk, 0)) {
    const FloppyGeometry recorded{.sectorSize = volume->bytesPerSector,
                                  .sectorsPerTrack = volume->sectorsPerTrack,
                                  .heads = volume->heads,
                                  .sectorCount = volume->totalSectors};
    // A volume that records no sectors per track or no heads leaves the archive's own layout in
    // place.
    if (usable(recorded)) disk->layOut(recorded);
  }
  return disk;
}

bool FileCursor::take(std::span<std::uint8_t> out) {
  constexpr std::uint64_t kChunk = 65536;
  if (!rangeInside(offset_, out.size(), file_.size())) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    // seek and skip move offset_ alone, so this test is what notices that the buffer no longer
    // covers it. An empty buffer covers nothing and is filled here first.
    if (offset_ < bufferStart_ || offset_ >= bufferStart_ + buffer_.size()) {
      std::uint64_t length = std::min(kChunk, file_.size() - offset_);
      buffer_.resize(static_cast<std::size_t>(length));
      if (!file_.read(offset_, buffer_)) {
        // The bytes of a failed read must not serve a later take as if they lay at the old
        // bufferStart_.
        buffer_.clear();
        return false;
      }
      bufferStart_ = offset_;
    }
    std::size_t at = static_cast<std::size_t>(offset_ - bufferStart_);
    std::size_t piece = std::min(out.size() - done, buffer_.size() - at);
    std::memcpy(out.data() + done, buffer_.data() + at, piece);
    done += piece;
    offset_ += piece;
  }
  return true;
}

bool FileCursor::skip(std::uint64_t count) {
  // Skipping exactly to the end is allowed; a skip past it leaves the offset where it was.
  if (!rangeInside(offset_, count, file_.size())) return false;
  offset_ += count;
  return true;
}

}  // namespace kelmora::platform
