// SPDX-License-Identifier: GPL-3.0-or-later
// The track index of the floppy archives kept as track records.
#include "platform/disk/formats/floppy_tracks.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <limits>

namespace kelmora::platform {

namespace {

constexpr std::uint32_t kCylinders = 256;
constexpr std::uint32_t kHeads = 2;
constexpr std::size_t kPlaces = std::size_t{kCylinders} * kHeads;
// Stands both for a place without a record in records_ and for no parsed record in loaded_.
constexpr std::uint64_t kNoTrack = std::numeric_limits<std::uint64_t>::max();

// Heads vary fastest, so places run cylinder by cylinder: cylinder 1, head 0 is place 2. The
// search for the first track in index relies on this order.
std::size_t placeOf(std::uint64_t cylinder, std::uint32_t head) {
  return static_cast<std::size_t>(cylinder) * kHeads + head;
}

bool holdsData(const ArchivedSector& sector) {
  return sector.content != SectorContent::Missing && sector.size != 0;
}

// index must succeed before the geometry or a sector is asked for. It keeps one file offset for
// each place, and readSector parses that record again through load. file_ is declared before
// cursor_, which holds a reference to it.
class TrackArchive : public FloppyArchive {
 public:
  TrackArchive(std::unique_ptr<ByteSource> file, TrackParser parse, SectorDecoder decode)
      : file_(std::move(file)), cursor_(*file_), parse_(parse), decode_(decode) {
    records_.fill(kNoTrack);
  }

  // Walks the records from `start`; "" or what is wrong.
  std::string index(std::uint64_t start) {
    cursor_.seek(start);
    std::bitset<kPlaces> withData;
    for (bool ended = false;;) {
      // Noted before parsing, which moves the cursor past the record.
      const std::uint64_t at = cursor_.offset();
      if (std::string problem = parse_(cursor_, track_, ended); !problem.empty()) return problem;
      if (ended) break;
      // A track off the grid is still parsed, so damage in it refuses the archive, but it is not
      // indexed and adds nothing to the geometry.
      if (track_.cylinder >= kCylinders || track_.head >= kHeads) continue;
      const std::size_t place = placeOf(track_.cylinder, track_.head);
      records_[place] = at;
      // Overwritten along with the offset: a later record without data takes away what an earlier
      // one of the same place had.
      withData[place] = std::any_of(track_.sectors.begin(), track_.sectors.end(), holdsData);
    }
    std::size_t first = 0;
    while (first < kPlaces && !withData[first]) ++first;
    if (first == kPlaces) return "that holds no sectors";
    // The walk left track_ at the last record parsed, so the first track with data has to be
    // parsed again.
    if (!load(records_[first])) return "that holds no sectors";
    own_.sectorSize = std::find_if(track_.sectors.begin(), track_.sectors.end(), holdsData)->size;
    // Sectors without data count here too: numbers 7, 9 and 8 give 9 sectors a track.
    for (const ArchivedSector& sector : track_.sectors) {
      own_.sectorsPerTrack = std::max(own_.sectorsPerTrack, sector.number);
    }
    recording_ = track_.recording;
    std::uint64_t cylinders = 0;
    for (std::size_t place = 0; place < kPlaces; ++place) {
      if (records_[place] == kNoTrack) continue;
      // Places rise with the cylinder, so the last one assigned is the highest. Tracks on
      // cylinders 0 and 3 give 4, gaps included.
      cylinders = place / kHeads + 1;
      own_.heads =
          std::max<std::uint32_t>(own_.heads, static_cast<std::uint32_t>(place % kHeads) + 1);
    }
    own_.sectorCount = cylinders * own_.heads * own_.sectorsPerTrack;
    return "";
  }

  FloppyGeometry ownGeometry() const override { return own_; }

  bool readSector(std::uint64_t cylinder, std::uint32_t head, std::uint32_t number,
                  std::span<std::uint8_t> out) override {
    if (cylinder >= kCylinders || head >= kHeads) return false;
    const std::uint64_t record = records_[placeOf(cylinder, head)];
    // A track whose recording differs from the first track's is refused whole, before its sectors
    // are looked at.
    if (record == kNoTrack || !load(record) || track_.recording != recording_) return false;
    // The sector's own ID field must match as well as the place of the track. The search stops at
    // the first match, so a second copy is not tried even when the first has no data.
    auto found =
        std::find_if(track_.sectors.begin(), track_.sectors.end(), [&](const ArchivedSector& s) {
          return s.cylinder == cylinder && s.head == head && s.number == number;
        });
    if (found == track_.sectors.end() || found->size != out.size()) return false;
    switch (found->content) {
      case SectorContent::Stored:
        return file_->read(found->offset, out);
      case SectorContent::Filled:
        std::memset(out.data(), found->fill, out.size());
        return true;
      case SectorContent::Encoded: {
        std::vector<std::uint8_t> encoded(found->length);
        // Without a decoder, an encoded sector is unreadable.
        return decode_ != nullptr && file_->read(found->offset, encoded) && decode_(encoded, out);
      }
      case SectorContent::Missing:
        return false;
    }
    return false;
  }

 private:
  // Makes `track_` the record at `offset`, parsed again unless it is already.
  bool load(std::uint64_t offset) {
    if (loaded_ == offset) return true;
    // A parse that fails may leave track_ partly overwritten, so it must not pass for the record
    // loaded before. loaded_ is set again once the parse has succeeded.
    loaded_ = kNoTrack;
    cursor_.seek(offset);
    bool ended = false;
    if (!parse_(cursor_, track_, ended).empty() || ended) return false;
    loaded_ = offset;
    return true;
  }

  std::unique_ptr<ByteSource> file_;
  FileCursor cursor_;  // over the records, for the walk and each track parsed again
  TrackParser parse_ = nullptr;
  SectorDecoder decode_ = nullptr;
  std::array<std::uint64_t, kPlaces> records_{};  // each place's last record
  FloppyGeometry own_;
  std::uint32_t recording_ = 0;  // the first track's
  ArchivedTrack track_;          // the record last parsed
  std::uint64_t loaded_ = kNoTrack;
};

}  // namespace

TrackArchiveOpening openTrackArchive(std::unique_ptr<ByteSource> file, std::uint64_t start,
                                     TrackParser parse, SectorDecoder decode) {
  auto archive = std::make_unique<TrackArchive>(std::move(file), parse, decode);
  // On failure the archive, and the file it owns, are released on return.
  if (std::string problem = archive->index(start); !problem.empty()) {
    return {nullptr, problem};
  }
  return {std::move(archive), ""};
}

}  // namespace kelmora::platform
