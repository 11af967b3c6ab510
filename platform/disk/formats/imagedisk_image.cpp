// SPDX-License-Identifier: GPL-3.0-or-later
// ImageDisk reader. After the header text and its 1Ah end, each track is:
// mode (data rate and density), cylinder, head (with flags for optional
// cylinder and head maps), sector count, size code (FFh: a table of sizes),
// the sector numbering map, the optional maps, then one data record per
// sector: 00h unavailable, odd the sector's bytes, even one byte that fills
// it. Records 3 and 4 mark deleted data, read as any; 5 to 8 a data error,
// which no drive reads back.
#include "platform/disk/formats/imagedisk_image.h"

#include <array>
#include <vector>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/floppy_tracks.h"

namespace kelmora::platform {

namespace {

constexpr std::uint8_t kCylinderMapFlag = 0x80;
constexpr std::uint8_t kHeadMapFlag = 0x40;
constexpr std::uint8_t kSizeTable = 0xFF;
constexpr std::uint8_t kLastMode = 5;
constexpr std::uint8_t kFirstDataError = 5;
constexpr std::uint8_t kLastDataRecord = 8;

DiskOpening refuse(const DiskContext& context, const std::string& problem) {
  return DiskOpening{.disk = nullptr,
                     .format = "ImageDisk",
                     .error = context.path + " is an ImageDisk image " + problem};
}

std::string trackName(std::uint64_t offset) {
  return "track record at byte " + std::to_string(offset);
}

// One sector's data record, from its type byte on; "" or what is wrong.
std::string readDataRecord(FileCursor& cursor, ArchivedSector& sector) {
  std::array<std::uint8_t, 1> type{};
  if (!cursor.take(type)) return "cut short";
  if (type[0] > kLastDataRecord) return "damaged";
  sector.offset = cursor.offset();
  if (type[0] == 0) {
    sector.content = SectorContent::Missing;
    return "";
  }
  if (type[0] % 2 == 0) {
    std::array<std::uint8_t, 1> fill{};
    if (!cursor.take(fill)) return "cut short";
    sector.content = SectorContent::Filled;
    sector.fill = fill[0];
  } else {
    if (!cursor.skip(sector.size)) return "cut short";
    sector.content = SectorContent::Stored;
  }
  if (type[0] >= kFirstDataError) sector.content = SectorContent::Missing;
  return "";
}

std::string parseTrack(FileCursor& cursor, ArchivedTrack& track, bool& ended) {
  const std::uint64_t start = cursor.offset();
  if (cursor.atEnd()) {
    ended = true;
    return "";
  }
  std::array<std::uint8_t, 5> header{};
  if (!cursor.take(header)) return "whose " + trackName(start) + " is cut short";
  const std::uint8_t mode = header[0], head = header[2], count = header[3], sizeCode = header[4];
  if (mode > kLastMode || (head & ~(kCylinderMapFlag | kHeadMapFlag | 1)) != 0 ||
      (sizeCode > 6 && sizeCode != kSizeTable)) {
    return "whose " + trackName(start) + " is damaged";
  }
  track.cylinder = header[1];
  track.head = head & 1u;
  track.recording = mode;
  std::array<std::uint8_t, 255> numbers{}, cylinders{}, heads{};
  std::array<std::uint8_t, 510> sizes{};
  cylinders.fill(header[1]);
  heads.fill(head & 1u);
  bool complete = cursor.take(std::span(numbers).first(count));
  if ((head & kCylinderMapFlag) != 0)
    complete = complete && cursor.take(std::span(cylinders).first(count));
  if ((head & kHeadMapFlag) != 0) complete = complete && cursor.take(std::span(heads).first(count));
  if (sizeCode == kSizeTable)
    complete = complete && cursor.take(std::span(sizes).first(count * 2u));
  if (!complete) return "whose " + trackName(start) + " is cut short";
  track.sectors.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    ArchivedSector& sector = track.sectors[i];
    sector = ArchivedSector{.cylinder = cylinders[i],
                            .head = heads[i],
                            .number = numbers[i],
                            .size = sizeCode == kSizeTable ? le16(sizes, i * 2) : 128u << sizeCode,
                            .content = SectorContent::Missing,
                            .offset = 0,
                            .length = 0,
                            .fill = 0};
    if (std::string problem = readDataRecord(cursor, sector); !problem.empty()) {
      return "whose " + trackName(start) + " is " + problem;
    }
  }
  return "";
}

}  // namespace

bool recogniseImageDisk(ByteSource& file) {
  std::array<std::uint8_t, 4> start{};
  return file.read(0, start) && start == std::array<std::uint8_t, 4>{'I', 'M', 'D', ' '};
}

DiskOpening openImageDisk(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  if (file->size() > kMaxTrackArchiveBytes) return refuse(context, kTrackArchiveTooLarge);
  FileCursor cursor(*file);
  for (std::array<std::uint8_t, 1> byte{}; byte[0] != 0x1A;) {
    if (!cursor.take(byte)) return refuse(context, "whose header text has no end (1Ah)");
  }
  TrackArchiveOpening tracks =
      openTrackArchive(std::move(file), cursor.offset(), parseTrack, nullptr);
  if (!tracks.archive) return refuse(context, tracks.error);
  std::unique_ptr<ByteSource> disk = makeFloppyDisk(std::move(tracks.archive));
  if (!disk) return refuse(context, "that holds no sectors");
  return DiskOpening{.disk = std::move(disk), .format = "ImageDisk", .error = ""};
}

}  // namespace kelmora::platform
