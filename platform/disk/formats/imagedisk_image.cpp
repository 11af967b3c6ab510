// SPDX-License-Identifier: GPL-3.0-or-later
// ImageDisk reader. After the header text and its 1Ah end, each track is:
// mode, cylinder, head (with flags for optional cylinder and head maps),
// sector count, size code (FFh: a table of sizes), the sector numbering map,
// the optional maps, then one data record per sector: 00h unavailable, odd
// the sector's bytes, even nonzero one byte that fills it (the variants for
// deleted data and data errors read the same).
#include "platform/disk/formats/imagedisk_image.h"

#include <array>
#include <vector>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/floppy_sectors.h"

namespace kelmora::platform {

namespace {

constexpr std::uint8_t kCylinderMapFlag = 0x80;
constexpr std::uint8_t kHeadMapFlag = 0x40;
constexpr std::uint8_t kSizeTable = 0xFF;
constexpr std::uint8_t kLastMode = 5;
constexpr std::uint8_t kLastDataRecord = 8;

DiskOpening refuse(const DiskContext& context, const std::string& problem) {
  return DiskOpening{.disk = nullptr,
                     .format = "ImageDisk",
                     .error = context.path + " is an ImageDisk image " + problem};
}

std::string trackName(std::uint64_t offset) {
  return "track record at byte " + std::to_string(offset);
}

// One track record's sectors, appended to `sectors`; "" or what is wrong.
std::string readTrack(FileCursor& cursor, std::vector<ArchivedSector>& sectors) {
  const std::uint64_t start = cursor.offset();
  std::array<std::uint8_t, 5> header{};
  if (!cursor.take(header)) return "whose " + trackName(start) + " is cut short";
  const std::uint8_t mode = header[0], cylinder = header[1], head = header[2], count = header[3],
                     sizeCode = header[4];
  if (mode > kLastMode || (head & ~(kCylinderMapFlag | kHeadMapFlag | 1)) != 0 ||
      (sizeCode > 6 && sizeCode != kSizeTable)) {
    return "whose " + trackName(start) + " is damaged";
  }
  std::vector<std::uint8_t> numbers(count);
  std::vector<std::uint8_t> sizes;
  bool complete = cursor.take(numbers);
  if ((head & kCylinderMapFlag) != 0) complete = complete && cursor.skip(count);
  if ((head & kHeadMapFlag) != 0) complete = complete && cursor.skip(count);
  if (sizeCode == kSizeTable) {
    sizes.resize(std::size_t{count} * 2);
    complete = complete && cursor.take(sizes);
  }
  for (std::size_t i = 0; complete && i < count; ++i) {
    std::uint32_t size = sizeCode == kSizeTable ? le16(sizes, i * 2) : 128u << sizeCode;
    std::array<std::uint8_t, 1> type{};
    if (!cursor.take(type)) return "whose " + trackName(start) + " is cut short";
    if (type[0] > kLastDataRecord) return "whose " + trackName(start) + " is damaged";
    ArchivedSector sector{.cylinder = cylinder,
                          .head = head & 1u,
                          .id = numbers[i],
                          .size = size,
                          .content = SectorContent::Stored,
                          .offset = cursor.offset(),
                          .length = 0,
                          .fill = 0};
    if (type[0] == 0) {
      sector.content = SectorContent::Missing;
    } else if (type[0] % 2 == 0) {
      std::array<std::uint8_t, 1> fill{};
      complete = cursor.take(fill);
      sector.content = SectorContent::Filled;
      sector.fill = fill[0];
    } else {
      complete = cursor.skip(size);
    }
    if (complete) sectors.push_back(sector);
  }
  return complete ? "" : "whose " + trackName(start) + " is cut short";
}

}  // namespace

bool recogniseImageDisk(ByteSource& file) {
  std::array<std::uint8_t, 4> start{};
  return file.read(0, start) && start == std::array<std::uint8_t, 4>{'I', 'M', 'D', ' '};
}

DiskOpening openImageDisk(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  FileCursor cursor(*file);
  for (std::array<std::uint8_t, 1> byte{}; byte[0] != 0x1A;) {
    if (!cursor.take(byte)) return refuse(context, "whose header text has no end (1Ah)");
  }
  std::vector<ArchivedSector> sectors;
  while (!cursor.atEnd()) {
    if (std::string problem = readTrack(cursor, sectors); !problem.empty()) {
      return refuse(context, problem);
    }
  }
  std::unique_ptr<ByteSource> disk = makeFloppyDisk(std::move(file), std::move(sectors), nullptr);
  if (!disk) return refuse(context, "that holds no sectors");
  return DiskOpening{.disk = std::move(disk), .format = "ImageDisk", .error = ""};
}

}  // namespace kelmora::platform
