// SPDX-License-Identifier: GPL-3.0-or-later
// Floppy archives kept as a series of track records (ImageDisk, TeleDisk):
// the records are checked once and indexed by where each track was read, its
// cylinder and head, and a track's sectors are parsed from its record again
// when a read needs them, so memory stays the same whatever the file holds.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/floppy_sectors.h"

namespace kelmora::platform {

enum class SectorContent : std::uint8_t {
  Stored,   // the sector's bytes, as they are, at `offset` in the file
  Filled,   // every byte is `fill`
  Encoded,  // `length` bytes at `offset`, expanded by the format's decoder
  Missing,  // an ID field without data, or data that did not read back right
};

struct ArchivedSector {
  // The ID field: what a drive compares with the cylinder, head and sector it seeks.
  std::uint32_t cylinder = 0;
  std::uint32_t head = 0;
  std::uint32_t number = 0;
  std::uint32_t size = 0;  // bytes
  SectorContent content = SectorContent::Missing;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint8_t fill = 0;
};

struct ArchivedTrack {
  std::uint32_t cylinder = 0;  // where the heads read it
  std::uint32_t head = 0;
  // How it was recorded (data rate and density); a drive set up for the
  // disk's first track reads no track recorded otherwise.
  std::uint32_t recording = 0;
  std::vector<ArchivedSector> sectors;  // in the record's order
};

// Parses the track record at the cursor into `track`, leaving the cursor
// after it; sets `ended` instead at the end of the records. "" or what is
// wrong, as "whose track ... is cut short".
using TrackParser = std::string (*)(FileCursor& cursor, ArchivedTrack& track, bool& ended);

// Expands an encoded sector into `sector` (its whole size); false when the
// encoding is damaged or does not fill the sector exactly.
using SectorDecoder = bool (*)(std::span<const std::uint8_t> encoded,
                               std::span<std::uint8_t> sector);

// No floppy's archive comes near this size; a larger file is refused before
// its records are walked.
inline constexpr std::uint64_t kMaxTrackArchiveBytes = 64ull << 20;
inline constexpr const char* kTrackArchiveTooLarge =
    "larger than any floppy's archive (over 64 MiB)";

struct TrackArchiveOpening {
  std::unique_ptr<FloppyArchive> archive;  // null on failure
  std::string error;                       // what is wrong, as "whose ..."
};

// Checks every track record from `start` to the end of the records. A place
// (cylinder 0 to 255, head 0 or 1) recorded more than once is read from its
// last record; a sector number recorded twice on a track, from its first
// copy. A sector is read only at the place its ID field names, and only from
// a track recorded as the disk's first track was. The archive's own geometry
// is its first track's: its highest sector number and its first sector's
// size, two heads when any track lies on head 1, and cylinders up to the
// highest. An archive without a sector that holds data holds no sectors.
TrackArchiveOpening openTrackArchive(std::unique_ptr<ByteSource> file, std::uint64_t start,
                                     TrackParser parse, SectorDecoder decode);

}  // namespace kelmora::platform
