// SPDX-License-Identifier: GPL-3.0-or-later
// Sector placement and reads for the floppy archive formats.
#include "platform/disk/formats/floppy_sectors.h"

#include <algorithm>
#include <cstring>

namespace kelmora::platform {

namespace {

struct PlacedSector {
  std::uint64_t index = 0;  // linear sector number
  ArchivedSector sector;
};

class FloppyDisk : public ByteSource {
 public:
  FloppyDisk(std::unique_ptr<ByteSource> file, std::vector<PlacedSector> sectors,
             std::uint32_t sectorSize, std::uint64_t sectorCount, SectorDecoder decode)
      : file_(std::move(file)),
        sectors_(std::move(sectors)),
        sectorSize_(sectorSize),
        sectorCount_(sectorCount),
        decode_(decode) {}

  std::uint64_t size() const override { return sectorCount_ * sectorSize_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), size())) return false;
    while (!buffer.empty()) {
      std::uint64_t index = offset / sectorSize_;
      std::uint32_t within = static_cast<std::uint32_t>(offset % sectorSize_);
      std::size_t piece = std::min<std::size_t>(buffer.size(), sectorSize_ - within);
      if (!readSector(index, within, buffer.first(piece))) return false;
      buffer = buffer.subspan(piece);
      offset += piece;
    }
    return true;
  }

 private:
  bool readSector(std::uint64_t index, std::uint32_t within, std::span<std::uint8_t> out) {
    auto found = std::lower_bound(
        sectors_.begin(), sectors_.end(), index,
        [](const PlacedSector& placed, std::uint64_t wanted) { return placed.index < wanted; });
    if (found == sectors_.end() || found->index != index) return false;
    const ArchivedSector& sector = found->sector;
    switch (sector.content) {
      case SectorContent::Stored:
        return file_->read(sector.offset + within, out);
      case SectorContent::Filled:
        std::memset(out.data(), sector.fill, out.size());
        return true;
      case SectorContent::Missing:
        return false;
      case SectorContent::Encoded: {
        std::vector<std::uint8_t> encoded(sector.length);
        std::vector<std::uint8_t> expanded(sectorSize_);
        if (decode_ == nullptr || !file_->read(sector.offset, encoded) ||
            !decode_(encoded, expanded)) {
          return false;
        }
        std::memcpy(out.data(), expanded.data() + within, out.size());
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<ByteSource> file_;
  std::vector<PlacedSector> sectors_;  // by index, one each
  std::uint32_t sectorSize_ = 0;
  std::uint64_t sectorCount_ = 0;
  SectorDecoder decode_ = nullptr;
};

}  // namespace

std::unique_ptr<ByteSource> makeFloppyDisk(std::unique_ptr<ByteSource> file,
                                           std::vector<ArchivedSector> sectors,
                                           SectorDecoder decode) {
  for (ArchivedSector& s : sectors) {
    if (s.size == 0) s.content = SectorContent::Missing;
  }
  auto first = std::find_if(sectors.begin(), sectors.end(), [](const ArchivedSector& s) {
    return s.content != SectorContent::Missing;
  });
  if (first == sectors.end()) return nullptr;
  const std::uint32_t sectorSize = first->size;
  for (ArchivedSector& s : sectors) {
    if (s.size != sectorSize) s.content = SectorContent::Missing;
  }
  unsigned firstId = sectors.front().id, lastId = firstId, lastCylinder = 0, lastHead = 0;
  for (const ArchivedSector& s : sectors) {
    firstId = std::min(firstId, s.id);
    lastId = std::max(lastId, s.id);
    lastCylinder = std::max(lastCylinder, s.cylinder);
    lastHead = std::max(lastHead, s.head);
  }
  const std::uint64_t perTrack = lastId - firstId + 1, heads = lastHead + 1;
  std::vector<PlacedSector> placed;
  placed.reserve(sectors.size());
  for (const ArchivedSector& s : sectors) {
    placed.push_back(
        {(std::uint64_t{s.cylinder} * heads + s.head) * perTrack + (s.id - firstId), s});
  }
  // A sector recorded twice is read as its first copy.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const PlacedSector& a, const PlacedSector& b) { return a.index < b.index; });
  placed.erase(
      std::unique(placed.begin(), placed.end(),
                  [](const PlacedSector& a, const PlacedSector& b) { return a.index == b.index; }),
      placed.end());
  const std::uint64_t sectorCount = (std::uint64_t{lastCylinder} + 1) * heads * perTrack;
  return std::make_unique<FloppyDisk>(std::move(file), std::move(placed), sectorSize, sectorCount,
                                      decode);
}

bool FileCursor::take(std::span<std::uint8_t> out) {
  constexpr std::uint64_t kChunk = 65536;
  if (!rangeInside(offset_, out.size(), file_.size())) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    if (offset_ < bufferStart_ || offset_ >= bufferStart_ + buffer_.size()) {
      std::uint64_t length = std::min(kChunk, file_.size() - offset_);
      buffer_.resize(static_cast<std::size_t>(length));
      if (!file_.read(offset_, buffer_)) {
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
  if (!rangeInside(offset_, count, file_.size())) return false;
  offset_ += count;
  return true;
}

}  // namespace kelmora::platform
