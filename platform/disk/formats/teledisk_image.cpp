// SPDX-License-Identifier: GPL-3.0-or-later
// TeleDisk reader. The 12-byte header (signature, volume sequence, version,
// data rate, drive type, stepping with the comment flag, allocation flag,
// sides, CRC) may be followed by a comment block; then tracks of 4-byte
// headers (sector count, cylinder, head, CRC; a count of FFh ends the image),
// each sector a 6-byte header (cylinder, head, number, size code, flags, CRC)
// and, unless the flags say it has none, a data block: 16-bit length, then
// that many bytes, the encoding first.
#include "platform/disk/formats/teledisk_image.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/floppy_tracks.h"

namespace kelmora::platform {

namespace {

constexpr std::uint8_t kCommentFlag = 0x80;
constexpr std::uint8_t kEndOfImage = 0xFF;
// A track's head byte: the head, and the flag of a track recorded in single density.
constexpr std::uint8_t kHeadBits = 0x7F;
constexpr std::uint8_t kSingleDensity = 0x80;
// Sector flags: read with a data error; skipped because DOS had it free (no
// data kept); no data at all; data without an ID field.
constexpr std::uint8_t kDataError = 0x02;
constexpr std::uint8_t kSkippedFree = 0x10;
constexpr std::uint8_t kNoData = 0x20;
constexpr std::uint8_t kNoIdField = 0x40;
// What DOS's FORMAT leaves in a sector, and so in one skipped as free.
constexpr std::uint8_t kFormatFiller = 0xF6;

enum class BlockEncoding : std::uint8_t { Raw = 0, Pattern = 1, Runs = 2 };

DiskOpening refuse(const DiskContext& context, const std::string& problem) {
  return DiskOpening{.disk = nullptr,
                     .format = "TeleDisk",
                     .error = context.path + " is a TeleDisk image " + problem};
}

std::string trackName(std::uint64_t offset) { return "track at byte " + std::to_string(offset); }

// One sector header and its data block; "" or what is wrong.
std::string readSector(FileCursor& cursor, ArchivedSector& sector) {
  std::array<std::uint8_t, 6> header{};
  if (!cursor.take(header)) return "cut short";
  const std::uint8_t sizeCode = header[3], flags = header[4];
  sector = ArchivedSector{.cylinder = header[0],
                          .head = header[1],
                          .number = header[2],
                          .size = 128u << (sizeCode & 7),
                          .content = SectorContent::Encoded,
                          .offset = 0,
                          .length = 0,
                          .fill = 0};
  if ((flags & (kSkippedFree | kNoData)) != 0 || sizeCode > 6) {
    bool skipped = (flags & kNoData) == 0 && sizeCode <= 6;
    sector.content = skipped ? SectorContent::Filled : SectorContent::Missing;
    sector.fill = kFormatFiller;
    return "";
  }
  std::array<std::uint8_t, 2> length{};
  if (!cursor.take(length)) return "cut short";
  sector.length = le16(length, 0);
  sector.offset = cursor.offset();
  if (sector.length == 0) return "damaged";
  if (!cursor.skip(sector.length)) return "cut short";
  if ((flags & (kDataError | kNoIdField)) != 0) sector.content = SectorContent::Missing;
  return "";
}

// One track: its header and sectors; `ended` at the end mark or the end of
// the file after a whole track.
std::string parseTrack(FileCursor& cursor, ArchivedTrack& track, bool& ended) {
  const std::uint64_t start = cursor.offset();
  std::array<std::uint8_t, 4> header{};
  if (!cursor.take(std::span(header).first(1)) || header[0] == kEndOfImage) {
    ended = true;
    return "";
  }
  if (!cursor.take(std::span(header).subspan(1))) {
    return "whose " + trackName(start) + " is cut short";
  }
  if (static_cast<std::uint8_t>(teleDiskCrc(std::span(header).first(3))) != header[3]) {
    return "whose " + trackName(start) + " is damaged (its check value does not match)";
  }
  track.cylinder = header[1];
  track.head = header[2] & kHeadBits;
  track.recording = header[2] & kSingleDensity;
  track.sectors.resize(header[0]);
  for (ArchivedSector& sector : track.sectors) {
    if (std::string problem = readSector(cursor, sector); !problem.empty()) {
      return "whose " + trackName(start) + " is " + problem;
    }
  }
  return "";
}

// Appends `count` copies of `fragment` to the sector at `done`.
bool repeat(std::span<const std::uint8_t> fragment, std::size_t count,
            std::span<std::uint8_t> sector, std::size_t& done) {
  if (fragment.size() * count > sector.size() - done) return false;
  for (std::size_t i = 0; i < count; ++i, done += fragment.size()) {
    std::memcpy(sector.data() + done, fragment.data(), fragment.size());
  }
  return true;
}

}  // namespace

std::uint16_t teleDiskCrc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
  }
  return crc;
}

bool decodeTeleDiskBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> sector) {
  if (block.empty()) return false;
  std::span<const std::uint8_t> data = block.subspan(1);
  std::size_t done = 0;
  switch (static_cast<BlockEncoding>(block[0])) {
    case BlockEncoding::Raw:
      if (data.size() != sector.size()) return false;
      std::memcpy(sector.data(), data.data(), data.size());
      return true;
    case BlockEncoding::Pattern:
      // Records of a 16-bit count and the 2-byte pattern to repeat.
      for (; data.size() >= 4; data = data.subspan(4)) {
        if (!repeat(data.subspan(2, 2), le16(data, 0), sector, done)) return false;
      }
      return data.empty() && done == sector.size();
    case BlockEncoding::Runs:
      // Runs: 00h, a length and that many literal bytes; or N, a count and a
      // fragment of 2N bytes to repeat that many times.
      while (data.size() >= 2) {
        std::size_t length = data[0] == 0 ? data[1] : std::size_t{data[0]} * 2;
        std::size_t count = data[0] == 0 ? 1 : data[1];
        if (data.size() - 2 < length || !repeat(data.subspan(2, length), count, sector, done)) {
          return false;
        }
        data = data.subspan(2 + length);
      }
      return data.empty() && done == sector.size();
  }
  return false;
}

bool recogniseTeleDisk(ByteSource& file) {
  std::array<std::uint8_t, 2> start{};
  return file.read(0, start) &&
         ((start[0] == 'T' && start[1] == 'D') || (start[0] == 't' && start[1] == 'd'));
}

DiskOpening openTeleDisk(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  if (file->size() > kMaxTrackArchiveBytes) return refuse(context, kTrackArchiveTooLarge);
  FileCursor cursor(*file);
  std::array<std::uint8_t, 12> header{};
  if (!cursor.take(header)) return refuse(context, "whose header is cut short");
  if (teleDiskCrc(std::span(header).first(10)) != le16(header, 10)) {
    return refuse(context, "whose header is damaged (its check value does not match)");
  }
  if (header[0] == 't') {
    return refuse(context,
                  "with advanced compression, which is not supported; expand it to "
                  "normal compression first");
  }
  if ((header[7] & kCommentFlag) != 0) {
    std::array<std::uint8_t, 10> comment{};
    if (!cursor.take(comment) || !cursor.skip(le16(comment, 2))) {
      return refuse(context, "whose comment is cut short");
    }
  }
  TrackArchiveOpening tracks =
      openTrackArchive(std::move(file), cursor.offset(), parseTrack, decodeTeleDiskBlock);
  if (!tracks.archive) return refuse(context, tracks.error);
  std::unique_ptr<ByteSource> disk = makeFloppyDisk(std::move(tracks.archive));
  if (!disk) return refuse(context, "that holds no sectors");
  return DiskOpening{.disk = std::move(disk), .format = "TeleDisk", .error = ""};
}

}  // namespace kelmora::platform
