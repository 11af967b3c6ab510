// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a raw 1.44 MB FAT floppy with a few files, the
// floppy archives dsktrans writes from it (ImageDisk, TeleDisk, CopyQM), and
// archives written here track by track, for layouts dsktrans never writes
// (extra tracks and sectors, sectors out of order or recorded twice).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk/formats/teledisk_image.h"
#include "testing/fat_image_fixture.h"
#include "testing/image_bytes.h"

namespace kelmora::testing {

// Files of patterned bytes beside long runs of zeros and of F6h (the
// formatted but unused sectors), so that every encoding the tools choose
// appears: stored sectors, filled sectors and runs.
inline std::string makeArchiveSourceFloppy(const std::string& path) {
  const Stamp stamp{1990, 4, 9, 14, 30, 10};
  std::string error = makeFloppyImage(path,
                                      {{"COMMAND.COM", 37557, stamp, 0x20},
                                       {"DOS", 0, stamp, 0x10},
                                       {"DOS/FORMAT.COM", 22923, stamp, 0x21}},
                                      "ARCHIVED");
  if (!error.empty()) return error;
  // The free sectors of the last cylinders as a freshly formatted disk has them.
  std::vector<std::uint8_t> bytes = fileBytes(path);
  std::fill(bytes.end() - 36 * 512, bytes.end(), std::uint8_t{0xF6});
  writeBytes(path, bytes);
  return "";
}

// dsktrans from the raw floppy to `type` (imd, tele or copyqm).
inline std::string archiveFloppy(const std::string& raw, const std::string& type,
                                 const std::string& archive) {
  return runTool({"dsktrans", "-itype", "raw", "-otype", type, raw, archive});
}

// dsktrans from an archive of `type` back to a raw image: what it reads of the
// archive. "" on success.
inline std::string unarchiveFloppy(const std::string& archive, const std::string& type,
                                   const std::string& raw) {
  return runTool({"dsktrans", "-itype", type, "-otype", "raw", archive, raw});
}

// One sector as an archive keeps it: its ID field and its bytes (none: an ID
// field without data, of the track's first sector's size), perhaps marked as
// read with a data error.
struct FloppySector {
  std::uint8_t cylinder = 0;
  std::uint8_t head = 0;
  std::uint8_t number = 0;
  std::vector<std::uint8_t> bytes;
  bool dataError = false;
};

struct FloppyTrack {
  std::uint8_t cylinder = 0;
  std::uint8_t head = 0;
  // ImageDisk's recording mode: 3 is 500 kbps MFM, as a 1.44 MB floppy is
  // recorded; 0 to 2 are single density (FM), which TeleDisk marks in the head.
  std::uint8_t mode = 3;
  std::vector<FloppySector> sectors;
};

// The tracks of a raw floppy image, cylinder by cylinder and head by head,
// sectors numbered from 1 in order.
inline std::vector<FloppyTrack> tracksOfRaw(const std::vector<std::uint8_t>& raw,
                                            unsigned sectorsPerTrack, unsigned heads) {
  std::vector<FloppyTrack> tracks;
  const std::size_t perTrack = std::size_t{sectorsPerTrack} * 512;
  for (std::size_t at = 0; at + perTrack <= raw.size(); at += perTrack) {
    const std::size_t index = at / perTrack;
    FloppyTrack track{.cylinder = static_cast<std::uint8_t>(index / heads),
                      .head = static_cast<std::uint8_t>(index % heads),
                      .mode = 3,
                      .sectors = {}};
    for (unsigned s = 0; s < sectorsPerTrack; ++s) {
      auto first = raw.begin() + static_cast<std::ptrdiff_t>(at + s * 512);
      track.sectors.push_back({.cylinder = track.cylinder,
                               .head = track.head,
                               .number = static_cast<std::uint8_t>(s + 1),
                               .bytes = std::vector<std::uint8_t>(first, first + 512),
                               .dataError = false});
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// The size code of `size` bytes: 128 << code.
inline std::uint8_t sizeCode(std::size_t size) {
  std::uint8_t code = 0;
  while ((128u << code) < size) ++code;
  return code;
}

// The size of a sector as written: its bytes', or for one without data the
// track's first sector's.
inline std::size_t sizeOf(const FloppyTrack& track, const FloppySector& sector) {
  if (!sector.bytes.empty()) return sector.bytes.size();
  for (const FloppySector& other : track.sectors) {
    if (!other.bytes.empty()) return other.bytes.size();
  }
  return 512;
}

inline bool oneByteRepeated(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; });
}

// An ImageDisk track record: cylinder and head maps where an ID field names
// another place than the track's, a table of sizes where they differ, a
// sector of one repeated byte as a filled record.
inline std::vector<std::uint8_t> imageDiskTrack(const FloppyTrack& track) {
  std::vector<std::uint8_t> out;
  bool cylinderMap = false, headMap = false, sizeTable = false;
  for (const FloppySector& sector : track.sectors) {
    cylinderMap = cylinderMap || sector.cylinder != track.cylinder;
    headMap = headMap || sector.head != track.head;
    sizeTable = sizeTable || sizeOf(track, sector) != sizeOf(track, track.sectors.front());
  }
  const std::uint8_t size =
      sizeTable ? 0xFF : sizeCode(track.sectors.empty() ? 512 : sizeOf(track, track.sectors[0]));
  out.insert(out.end(), {track.mode, track.cylinder,
                         static_cast<std::uint8_t>(track.head | (cylinderMap ? 0x80 : 0) |
                                                   (headMap ? 0x40 : 0)),
                         static_cast<std::uint8_t>(track.sectors.size()), size});
  for (const FloppySector& sector : track.sectors) out.push_back(sector.number);
  for (const FloppySector& sector : track.sectors) {
    if (cylinderMap) out.push_back(sector.cylinder);
  }
  for (const FloppySector& sector : track.sectors) {
    if (headMap) out.push_back(sector.head);
  }
  for (const FloppySector& sector : track.sectors) {
    if (!sizeTable) continue;
    const std::size_t bytes = sizeOf(track, sector);
    out.insert(out.end(),
               {static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(bytes >> 8)});
  }
  for (const FloppySector& sector : track.sectors) {
    const std::vector<std::uint8_t>& bytes = sector.bytes;
    const std::uint8_t error = sector.dataError ? 4 : 0;
    if (bytes.empty()) {
      out.push_back(0);
    } else if (oneByteRepeated(bytes)) {
      out.insert(out.end(), {static_cast<std::uint8_t>(2 + error), bytes[0]});
    } else {
      out.push_back(static_cast<std::uint8_t>(1 + error));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

// An ImageDisk file of the tracks.
inline std::vector<std::uint8_t> imageDiskFile(const std::vector<FloppyTrack>& tracks) {
  const std::string text = "IMD 1.18: 01/01/2000 00:00:00\r\nwritten by a test";
  std::vector<std::uint8_t> out(text.begin(), text.end());
  out.push_back(0x1A);
  for (const FloppyTrack& track : tracks) {
    std::vector<std::uint8_t> record = imageDiskTrack(track);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

// The track copy-protected floppies often add past their last cylinder, as
// the archives keep it: cylinder 81, holding one sector numbered 40.
inline FloppyTrack extraTrack() {
  return {81, 0, 3, {{81, 0, 40, std::vector<std::uint8_t>(512, 0x77), false}}};
}

// The header of a TeleDisk file as dsktrans writes one for a 1.44 MB
// floppy: normal compression, 500 kbps, two sides, no comment.
inline std::vector<std::uint8_t> teleDiskHeader() {
  std::vector<std::uint8_t> header = {'T', 'D', 0x00, 0xC6, 0x15, 0x02, 0x04, 0x00, 0x00, 0x02};
  const std::uint16_t crc = platform::teleDiskCrc(header);
  header.insert(header.end(),
                {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
  return header;
}

// A TeleDisk track record: its header (a single-density track marked in the
// head), and each sector's header with its bytes as a raw data block, or
// flagged as without data.
inline std::vector<std::uint8_t> teleDiskTrack(const FloppyTrack& track) {
  std::vector<std::uint8_t> out = {
      static_cast<std::uint8_t>(track.sectors.size()), track.cylinder,
      static_cast<std::uint8_t>(track.head | (track.mode < 3 ? 0x80 : 0))};
  out.push_back(static_cast<std::uint8_t>(platform::teleDiskCrc(out)));
  for (const FloppySector& sector : track.sectors) {
    const bool data = !sector.bytes.empty();
    const std::uint8_t flags = !data ? 0x20 : sector.dataError ? 0x02 : 0x00;
    out.insert(out.end(), {sector.cylinder, sector.head, sector.number,
                           sizeCode(sizeOf(track, sector)), flags, 0x00});
    if (!data) continue;
    const std::size_t length = sector.bytes.size() + 1;
    out.insert(out.end(),
               {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0x00});
    out.insert(out.end(), sector.bytes.begin(), sector.bytes.end());
  }
  return out;
}

// A TeleDisk file of the tracks, with its end mark: a track header of FFh sectors.
inline std::vector<std::uint8_t> teleDiskFile(const std::vector<FloppyTrack>& tracks) {
  std::vector<std::uint8_t> out = teleDiskHeader();
  for (const FloppyTrack& track : tracks) {
    std::vector<std::uint8_t> record = teleDiskTrack(track);
    out.insert(out.end(), record.begin(), record.end());
  }
  out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0x34});
  return out;
}

// A track of 18 sectors filled with `fill`, as junk that a reader must pass over.
inline FloppyTrack junkTrack(std::uint8_t cylinder, std::uint8_t head, std::uint8_t fill) {
  FloppyTrack track{.cylinder = cylinder, .head = head, .mode = 3, .sectors = {}};
  for (std::uint8_t s = 1; s <= 18; ++s) {
    track.sectors.push_back({cylinder, head, s, std::vector<std::uint8_t>(512, fill), false});
  }
  return track;
}

// Changes to the 160 tracks of a 1.44 MB floppy (track t is cylinder t / 2,
// head t % 2) that leave the floppy whole for a drive, as archives of copy
// protected and damaged floppies have them.
struct OddLayout {
  const char* name;
  void (*change)(std::vector<FloppyTrack>& tracks);
};

inline const std::vector<OddLayout>& oddLayouts() {
  static const std::vector<OddLayout> layouts = {
      {"the tracks as they are", [](std::vector<FloppyTrack>&) {}},
      {"an extra track at cylinder 81 holding sector 40",
       [](std::vector<FloppyTrack>& tracks) { tracks.push_back(extraTrack()); }},
      {"sectors interleaved, a sector 40 on the first track and 19 on another",
       [](std::vector<FloppyTrack>& tracks) {
         for (FloppyTrack& track : tracks) {
           std::vector<FloppySector> interleaved;
           for (std::size_t i = 0; i < 9; ++i) {
             interleaved.push_back(track.sectors[i]);
             interleaved.push_back(track.sectors[i + 9]);
           }
           track.sectors = interleaved;
         }
         tracks[0].sectors.push_back({0, 0, 40, std::vector<std::uint8_t>(512, 0x40), false});
         tracks[7].sectors.insert(tracks[7].sectors.begin() + 3,
                                  {3, 1, 19, std::vector<std::uint8_t>(512, 0x19), false});
       }},
      {"tracks recorded twice, the later record good",
       [](std::vector<FloppyTrack>& tracks) {
         FloppyTrack moved = tracks[20];
         tracks[20] = junkTrack(10, 0, 0x66);
         tracks.push_back(moved);
         tracks.insert(tracks.begin() + 5, junkTrack(2, 1, 0x67));
       }},
      {"sectors whose ID field names another place",
       [](std::vector<FloppyTrack>& tracks) {
         std::vector<FloppySector>& sectors = tracks[4].sectors;
         sectors.insert(sectors.begin(), {3, 0, 1, std::vector<std::uint8_t>(512, 0x31), false});
         sectors.insert(sectors.begin() + 5,
                        {2, 1, 2, std::vector<std::uint8_t>(512, 0x32), false});
       }},
      {"a single-density track past the floppy's cylinders",
       [](std::vector<FloppyTrack>& tracks) {
         FloppyTrack track = junkTrack(82, 1, 0x82);
         track.mode = 0;
         tracks.push_back(track);
       }},
  };
  return layouts;
}

// Changes that leave one sector of the floppy unreadable for a drive, with
// that sector's number in DOS order.
struct LostSector {
  const char* name;
  void (*change)(std::vector<FloppyTrack>& tracks);
  std::uint64_t sector;
};

inline const std::vector<LostSector>& lostSectors() {
  static const std::vector<LostSector> lost = {
      {"an ID field without data",
       [](std::vector<FloppyTrack>& t) { t[6].sectors[4].bytes.clear(); }, 6 * 18 + 4},
      {"a data error", [](std::vector<FloppyTrack>& t) { t[6].sectors[5].dataError = true; },
       6 * 18 + 5},
      {"a track the archive lacks", [](std::vector<FloppyTrack>& t) { t.erase(t.begin() + 9); },
       9 * 18},
      {"an ID field naming another cylinder",
       [](std::vector<FloppyTrack>& t) { t[12].sectors[0].cylinder = 7; }, 12 * 18},
      {"a sector of 1024 bytes",
       [](std::vector<FloppyTrack>& t) { t[14].sectors[2].bytes.resize(1024, 0x14); }, 14 * 18 + 2},
      {"a single-density track among the others",
       [](std::vector<FloppyTrack>& t) { t[16].mode = 0; }, 16 * 18 + 17},
  };
  return lost;
}

}  // namespace kelmora::testing