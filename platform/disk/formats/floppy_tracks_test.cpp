// SPDX-License-Identifier: GPL-3.0-or-later
// The track index, over records of a small made-up format: which record and
// which sector a read finds, the archive's own geometry, and its refusals.
#include "platform/disk/formats/floppy_tracks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace kelmora::platform {
namespace {

// A record: cylinder, head, recording, sector count (FFh ends the records),
// then per sector its ID field (cylinder, head, number), a kind (0 without
// data, 1 filled 512 bytes, 2 filled 1024 bytes, 3 encoded 512 bytes) and
// its fill byte.
std::string parseTestTrack(FileCursor& cursor, ArchivedTrack& track, bool& ended) {
  const std::uint64_t start = cursor.offset();
  std::array<std::uint8_t, 4> header{};
  // The end of the file ends the records just as the mark does, so a test may leave the mark out.
  // A track on cylinder 255 cannot be written in this format.
  if (!cursor.take(std::span(header).first(1)) || header[0] == 0xFF) {
    ended = true;
    return "";
  }
  if (!cursor.take(std::span(header).subspan(1))) return "whose track is cut short";
  track.cylinder = header[0];
  track.head = header[1];
  track.recording = header[2];
  // The caller passes the same track for record after record, so the old sectors remain until the
  // loop below replaces each one.
  track.sectors.resize(header[3]);
  for (ArchivedSector& sector : track.sectors) {
    std::array<std::uint8_t, 5> bytes{};
    if (!cursor.take(bytes)) return "whose track is cut short";
    // Names the byte where the record starts, not the damaged sector, so a test can work out the
    // number from the lengths of the records before it.
    if (bytes[3] > 3) return "whose track at byte " + std::to_string(start) + " is damaged";
    // The offset is that of the fill byte just taken, with length 1. For kind 3 that single byte
    // is the encoded data handed to spreadPlusOne.
    sector = ArchivedSector{.cylinder = bytes[0],
                            .head = bytes[1],
                            .number = bytes[2],
                            .size = bytes[3] == 2 ? 1024u : 512u,
                            .content = bytes[3] == 0   ? SectorContent::Missing
                                       : bytes[3] == 3 ? SectorContent::Encoded
                                                       : SectorContent::Filled,
                            .offset = cursor.offset() - 1,
                            .length = 1,
                            .fill = bytes[4]};
  }
  return "";
}

// Expands the encoded byte, plus one, over the sector.
bool spreadPlusOne(std::span<const std::uint8_t> encoded, std::span<std::uint8_t> sector) {
  if (encoded.size() != 1) return false;
  // The added one tells a decoded sector from a filled one: 0x35 in the file must read back as
  // 0x36.
  std::memset(sector.data(), encoded[0] + 1, sector.size());
  return true;
}

// The fields stand in the order in which the record stores them.
struct TestSector {
  std::uint8_t cylinder, head, number, kind, fill;
};

// Writes 4 bytes for the track and 5 for each sector, the layout parseTestTrack reads. Tests with
// an error at a given byte count on these sizes.
void addTrack(std::vector<std::uint8_t>& file, std::uint8_t cylinder, std::uint8_t head,
              std::uint8_t recording, std::initializer_list<TestSector> sectors) {
  file.insert(file.end(), {cylinder, head, recording, static_cast<std::uint8_t>(sectors.size())});
  for (const TestSector& s : sectors) {
    file.insert(file.end(), {s.cylinder, s.head, s.number, s.kind, s.fill});
  }
}

TrackArchiveOpening openTest(std::vector<std::uint8_t> file) {
  // The walk starts at byte 2, after the two leading bytes each test file begins with.
  return openTrackArchive(std::make_unique<MemoryByteSource>(std::move(file)), 2, parseTestTrack,
                          spreadPlusOne);
}

TEST(TrackArchive, ReadsFindTheLastRecordOfAPlaceAndTheFirstCopyOfASector) {
  std::vector<std::uint8_t> file = {'T', 'A'};  // two bytes before the records
  // The first track with data: it sets the recording to 3, the sector size to 512 and the sectors
  // per track to 2 for the whole archive.
  addTrack(file, 0, 0, 3, {{0, 0, 1, 1, 0x10}, {0, 0, 2, 1, 0x20}});
  // Numbers up to 5 on this track do not raise the archive's own 2 sectors a track, yet they can
  // be read by their ID.
  addTrack(file, 0, 1, 3,
           {{0, 1, 2, 1, 0x31},
            {0, 1, 2, 1, 0x32},
            {0, 1, 3, 0, 0},
            {0, 1, 4, 2, 0x34},
            {0, 1, 5, 3, 0x35}});
  addTrack(file, 1, 0, 3, {{1, 0, 1, 1, 0x40}, {1, 0, 2, 1, 0x41}});
  // Cylinder 1, head 0 again: this record is the one read.
  addTrack(file, 1, 0, 3, {{1, 0, 1, 1, 0x50}, {2, 0, 3, 1, 0x51}, {1, 1, 4, 1, 0x52}});
  // Recording 4 differs from the first track's 3, so its sector cannot be read though its ID field
  // matches.
  addTrack(file, 2, 0, 4, {{2, 0, 1, 1, 0x60}});
  // Alone on its cylinder: head 0 has no record there, but the cylinder still counts in the
  // geometry.
  addTrack(file, 3, 1, 3, {{3, 1, 1, 1, 0x70}});
  addTrack(file, 200, 5, 3, {{200, 5, 1, 1, 0x80}});  // no floppy has a head 5
  file.push_back(0xFF);
  TrackArchiveOpening opening = openTest(file);
  ASSERT_NE(opening.archive, nullptr) << opening.error;
  FloppyArchive& archive = *opening.archive;

  struct Probe {
    const char* name;
    std::uint64_t cylinder;
    std::uint32_t head, number, size;
    int fill;  // -1: unreadable
  };
  const Probe probes[] = {
      {"a sector", 0, 0, 2, 512, 0x20},
      {"a number recorded twice: its first copy", 0, 1, 2, 512, 0x31},
      {"an ID field without data", 0, 1, 3, 512, -1},
      {"a sector of 1024 bytes", 0, 1, 4, 1024, 0x34},
      {"... read as 512", 0, 1, 4, 512, -1},
      {"an encoded sector", 0, 1, 5, 512, 0x36},
      {"a place recorded twice: its last record", 1, 0, 1, 512, 0x50},
      {"... which lacks what the first held", 1, 0, 2, 512, -1},
      {"an ID field naming another cylinder", 1, 0, 3, 512, -1},
      {"... not read at that cylinder either", 2, 0, 3, 512, -1},
      {"an ID field naming another head", 1, 0, 4, 512, -1},
      {"a track recorded otherwise than the first", 2, 0, 1, 512, -1},
      {"a track alone on its cylinder", 3, 1, 1, 512, 0x70},
      {"a place without a track", 3, 0, 1, 512, -1},
      {"a head no floppy has", 200, 5, 1, 512, -1},
      {"a cylinder past 255", 256, 0, 1, 512, -1},
  };
  // The buffer's size is part of the request, so the same ID is found at 1024 bytes and refused at
  // 512.
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    std::vector<std::uint8_t> sector(probe.size);
    // A probe with fill -1 expects the read to fail, and its buffer is then not looked at.
    ASSERT_EQ(archive.readSector(probe.cylinder, probe.head, probe.number, sector),
              probe.fill >= 0);
    if (probe.fill >= 0) {
      EXPECT_EQ(sector,
                std::vector<std::uint8_t>(probe.size, static_cast<std::uint8_t>(probe.fill)));
    }
  }
  // Its own geometry: the first track's highest number and sector size, two
  // heads, cylinders up to the highest a track lies on.
  const FloppyGeometry own = archive.ownGeometry();
  EXPECT_EQ(own.sectorSize, 512u);
  EXPECT_EQ(own.sectorsPerTrack, 2u);
  EXPECT_EQ(own.heads, 2u);
  // Cylinders 0 to 3 on 2 heads with 2 sectors each make 16. Counting the track at cylinder 200
  // would have made 201 cylinders.
  EXPECT_EQ(own.sectorCount, 4u * 2 * 2);
}

TEST(TrackArchive, TheFirstTrackWithDataGivesTheOwnGeometry) {
  std::vector<std::uint8_t> file = {'T', 'A'};
  addTrack(file, 0, 0, 3, {{0, 0, 1, 0, 0}});  // no data: not the first track
  // Number 7 has no data, so the size comes from number 9, the first sector in record order that
  // has some, and not from the 512-byte number 8 after it.
  addTrack(file, 0, 1, 3, {{0, 1, 7, 0, 0}, {0, 1, 9, 2, 0x11}, {0, 1, 8, 1, 0x12}});
  TrackArchiveOpening opening = openTest(file);  // the file ends without an end mark
  ASSERT_NE(opening.archive, nullptr) << opening.error;
  const FloppyGeometry own = opening.archive->ownGeometry();
  EXPECT_EQ(own.sectorSize, 1024u);
  EXPECT_EQ(own.sectorsPerTrack, 9u);
  EXPECT_EQ(own.heads, 2u);
  // One cylinder, 2 heads and 9 sectors a track. Head 0 has a record without data, which still
  // counts as a track.
  EXPECT_EQ(own.sectorCount, 18u);
}

TEST(TrackArchive, ADamagedRecordOrNoSectorWithDataIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> records;
    std::string error;
  };
  std::vector<std::uint8_t> damaged = {'T', 'A'};
  // This record fills bytes 2 to 10, 4 for the track and 5 for its sector, so the damaged one
  // starts at byte 11.
  addTrack(damaged, 0, 0, 3, {{0, 0, 1, 1, 0}});
  // Kind 9 is past the last kind, 3, which the parser reports as damage.
  addTrack(damaged, 0, 1, 3, {{0, 1, 1, 9, 0}});
  std::vector<std::uint8_t> empty = {'T', 'A'};
  addTrack(empty, 0, 0, 3, {{0, 0, 1, 0, 0}});
  // A track with no sectors at all is a valid record, but it holds no data either.
  addTrack(empty, 0, 1, 3, {});
  std::vector<std::uint8_t> replaced = {'T', 'A'};
  addTrack(replaced, 0, 0, 3, {{0, 0, 1, 1, 0}});
  // The same place as the record before, now without data. The last record counts, so nothing
  // readable is left.
  addTrack(replaced, 0, 0, 3, {{0, 0, 1, 0, 0}});
  std::vector<std::uint8_t> elsewhere = {'T', 'A'};
  // Head 4 is off the grid, so the record parses but is not indexed, and its filled sector does
  // not count.
  addTrack(elsewhere, 9, 4, 3, {{9, 4, 1, 1, 0}});
  const Case cases[] = {
      {"a damaged record after a good one", damaged, "whose track at byte 11 is damaged"},
      {"a record cut short", {'T', 'A', 0, 0, 3, 1, 0, 0}, "whose track is cut short"},
      {"no records", {'T', 'A', 0xFF}, "that holds no sectors"},
      {"no sector with data", empty, "that holds no sectors"},
      {"the only data replaced by a later record", replaced, "that holds no sectors"},
      {"data only on a head no floppy has", elsewhere, "that holds no sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackArchiveOpening opening = openTest(c.records);
    // A refusal gives no archive at all, even when good records came before the damaged one.
    EXPECT_EQ(opening.archive, nullptr);
    EXPECT_EQ(opening.error, c.error);
  }
}

}  // namespace
}  // namespace kelmora::platform
