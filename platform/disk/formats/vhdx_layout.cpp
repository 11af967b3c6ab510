// SPDX-License-Identifier: GPL-3.0-or-later
// VHDX headers, region tables, metadata and block table, read and checked
// as the published layout gives them; reads served from the block table.
#include "platform/disk/formats/vhdx_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/crc32c.h"

namespace kelmora::platform {

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kHeaderAt[2] = {64 * kKiB, 128 * kKiB};
constexpr std::uint64_t kRegionTableAt[2] = {192 * kKiB, 256 * kKiB};
constexpr std::size_t kHeaderSize = 4 * kKiB;
constexpr std::size_t kRegionTableSize = 64 * kKiB;
constexpr std::size_t kMetadataTableSize = 64 * kKiB;
constexpr std::size_t kTablePiece = 4 * kKiB;
constexpr std::uint64_t kMaxDiskSize = 64 * kMiB * kMiB;

using Guid = std::array<std::uint8_t, 16>;

// A GUID as the file stores it: the first three fields little-endian.
constexpr Guid guid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::uint64_t d) {
  Guid g{};
  for (int i = 0; i < 4; ++i)
    g[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(a >> (8 * i));
  for (int i = 0; i < 2; ++i)
    g[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(b >> (8 * i));
  for (int i = 0; i < 2; ++i)
    g[static_cast<std::size_t>(6 + i)] = static_cast<std::uint8_t>(c >> (8 * i));
  for (int i = 0; i < 8; ++i)
    g[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(d >> (56 - 8 * i));
  return g;
}

constexpr Guid kBatRegion = guid(0x2DC27766, 0xF623, 0x4200, 0x9D64115E9BFD4A08);
constexpr Guid kMetadataRegion = guid(0x8B7CA206, 0x4790, 0x4B9A, 0xB8FE575F050F886E);
constexpr Guid kFileParameters = guid(0xCAA16737, 0xFA36, 0x4D43, 0xB3B633F0AA44E76B);
constexpr Guid kVirtualDiskSize = guid(0x2FA54224, 0xCD1B, 0x4876, 0xB2115DBED83BF4B8);
constexpr Guid kVirtualDiskId = guid(0xBECA12AB, 0xB2E6, 0x4523, 0x93EFC309E000C746);
constexpr Guid kLogicalSectorSize = guid(0x8141BF1D, 0xA96F, 0x4709, 0xBA47F233A8FAAB5F);
constexpr Guid kPhysicalSectorSize = guid(0xCDA348C7, 0x445D, 0x4471, 0x9CC9E9885251C556);
constexpr Guid kParentLocator = guid(0xA8D35F2D, 0xB30B, 0x454D, 0xABF7D3D84834AB0C);

// Block table entry states.
constexpr std::uint64_t kUnmapped = 3;
constexpr std::uint64_t kUnmappedOld = 5;
constexpr std::uint64_t kFullyPresent = 6;

// What is wrong with the image, after its name; empty when nothing is.
using Problem = std::string;

constexpr const char* kDamagedMetadata = "is a VHDX image whose metadata is damaged";
constexpr const char* kDamagedRegions = "is a VHDX image whose region tables are damaged";

Guid guidAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  Guid g{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), g.size(), g.begin());
  return g;
}

// True when the check value at offset 4 is the CRC-32C of the bytes with
// that field as zeros.
bool checksumRight(std::span<const std::uint8_t> bytes) {
  constexpr std::array<std::uint8_t, 4> kZeros{};
  const std::uint32_t crc = crc32c(bytes.subspan(8), crc32c(kZeros, crc32c(bytes.first(4))));
  return crc == le32(bytes, 4);
}

// One buffer for the tables read at opening, filled before each use.
using Scratch = std::span<std::uint8_t>;

// A part of the file the layout gives to one purpose.
struct Region {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

bool overlap(const Region& a, const Region& b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t aEnd = a.length > kMax - a.offset ? kMax : a.offset + a.length;
  const std::uint64_t bEnd = b.length > kMax - b.offset ? kMax : b.offset + b.length;
  return a.length != 0 && b.length != 0 && a.offset < bEnd && b.offset < aEnd;
}

struct Header {
  std::uint64_t sequence = 0;
  bool logEmpty = false;
  std::uint16_t logVersion = 0;
  Region log;
};

// A header counts with its signature, its check value and version 1.
std::optional<Header> readHeader(ByteSource& file, std::uint64_t at, Scratch bytes) {
  if (!file.read(at, bytes) || std::memcmp(bytes.data(), "head", 4) != 0 || !checksumRight(bytes) ||
      le16(bytes, 66) != 1) {
    return std::nullopt;
  }
  const bool logEmpty = std::all_of(bytes.begin() + 48, bytes.begin() + 64,
                                    [](std::uint8_t byte) { return byte == 0; });
  return Header{.sequence = le64(bytes, 8),
                .logEmpty = logEmpty,
                .logVersion = le16(bytes, 64),
                .log = {le64(bytes, 72), le32(bytes, 68)}};
}

// The current header as qemu takes it: of two that count, the one of the
// higher sequence number; two with the same number must be the same bytes.
Problem readCurrentHeader(ByteSource& file, Scratch scratch, Header& current) {
  const Scratch firstBytes = scratch.first(kHeaderSize);
  const Scratch secondBytes = scratch.subspan(kHeaderSize, kHeaderSize);
  const std::optional<Header> first = readHeader(file, kHeaderAt[0], firstBytes);
  const std::optional<Header> second = readHeader(file, kHeaderAt[1], secondBytes);
  if (!first && !second) return "is a VHDX image whose headers are both damaged";
  if (first && second && first->sequence == second->sequence &&
      !std::equal(firstBytes.begin(), firstBytes.end(), secondBytes.begin())) {
    return "is a VHDX image whose two headers differ under the same sequence number";
  }
  current = second && (!first || second->sequence > first->sequence) ? *second : *first;
  if (!current.logEmpty) return "is a VHDX image whose log has not been replayed";
  if (current.logVersion != 0) return "is a VHDX image whose log is of an unknown version";
  return "";
}

struct Regions {
  Region bat;
  Region metadata;
};

// One region table: the block table's and the metadata's region, each listed
// once; regions of other kinds are passed over unless marked as required.
Problem readRegions(ByteSource& file, std::uint64_t at, Scratch scratch, Regions& regions) {
  const Scratch bytes = scratch.first(kRegionTableSize);
  if (!file.read(at, bytes) || std::memcmp(bytes.data(), "regi", 4) != 0 || !checksumRight(bytes) ||
      le32(bytes, 8) > 2047) {
    return kDamagedRegions;
  }
  const std::uint32_t count = le32(bytes, 8);
  bool bat = false, metadata = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 16 + 32 * static_cast<std::size_t>(i);
    const Guid id = guidAt(bytes, entry);
    const Region region{le64(bytes, entry + 16), le32(bytes, entry + 24)};
    if (id == kBatRegion || id == kMetadataRegion) {
      bool& found = id == kBatRegion ? bat : metadata;
      if (found) return kDamagedRegions;
      found = true;
      (id == kBatRegion ? regions.bat : regions.metadata) = region;
    } else if ((le32(bytes, entry + 28) & 1) != 0) {
      return "is a VHDX image that needs a region of a kind not known here";
    }
  }
  return bat && metadata ? "" : kDamagedRegions;
}

struct Metadata {
  std::uint32_t blockSize = 0;
  std::uint64_t diskSize = 0;
  std::uint32_t logicalSector = 0;
  bool differencing = false;
};

// Reads a metadata item of `length` bytes, which must lie inside the region.
bool readItem(ByteSource& file, const Region& region, std::uint32_t offset, std::uint32_t length,
              std::span<std::uint8_t> into) {
  if (length != into.size() || offset < kMetadataTableSize || offset > region.length ||
      region.length - offset < length) {
    return false;
  }
  return file.read(region.offset + offset, into);
}

// The metadata table's items: the five every disk has, each once, and a
// parent locator; no other item marked as required.
Problem readMetadata(ByteSource& file, const Region& region, Scratch scratch, Metadata& metadata) {
  if (region.length < kMetadataTableSize) return kDamagedMetadata;
  // The table's header, then just its entries.
  Scratch table = scratch.first(32);
  if (!file.read(region.offset, table) || std::memcmp(table.data(), "metadata", 8) != 0 ||
      le16(table, 10) > 2047) {
    return kDamagedMetadata;
  }
  const std::uint16_t count = le16(table, 10);
  table = scratch.first(32 + 32 * static_cast<std::size_t>(count));
  if (!file.read(region.offset, table)) return kDamagedMetadata;
  bool parameters = false, size = false, sector = false, id = false, physical = false,
       parent = false;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t entry = 32 + 32 * static_cast<std::size_t>(i);
    const Guid item = guidAt(table, entry);
    const std::uint32_t offset = le32(table, entry + 16);
    const std::uint32_t length = le32(table, entry + 20);
    std::array<std::uint8_t, 8> value{};
    if (item == kFileParameters) {
      if (parameters || !readItem(file, region, offset, length, value)) return kDamagedMetadata;
      metadata.blockSize = le32(value, 0);
      metadata.differencing = (le32(value, 4) & 2) != 0;
      parameters = true;
    } else if (item == kVirtualDiskSize) {
      if (size || !readItem(file, region, offset, length, value)) return kDamagedMetadata;
      metadata.diskSize = le64(value, 0);
      size = true;
    } else if (item == kLogicalSectorSize) {
      if (sector || !readItem(file, region, offset, length, std::span(value).first(4))) {
        return kDamagedMetadata;
      }
      metadata.logicalSector = le32(value, 0);
      sector = true;
    } else if (item == kVirtualDiskId || item == kPhysicalSectorSize || item == kParentLocator) {
      bool& found = item == kVirtualDiskId ? id : item == kPhysicalSectorSize ? physical : parent;
      if (found) return kDamagedMetadata;
      found = true;
    } else if ((le32(table, entry + 24) & 4) != 0) {
      return "is a VHDX image that needs a metadata item of a kind not known here";
    }
  }
  if (!parameters || !size || !sector || !id || !physical) return kDamagedMetadata;
  const std::uint32_t block = metadata.blockSize;
  const bool sound = block >= kMiB && block <= 256 * kMiB && (block & (block - 1)) == 0 &&
                     (metadata.logicalSector == 512 || metadata.logicalSector == 4096) &&
                     metadata.diskSize != 0 && metadata.diskSize % metadata.logicalSector == 0 &&
                     metadata.diskSize <= kMaxDiskSize;
  return sound ? "" : "is a VHDX image whose block size, sector size or disk size is not valid";
}

// Where the block table lies and how it maps the disk: payload block i is
// entry i + i / ratio, a sector bitmap entry following every `ratio`.
struct Geometry {
  std::uint64_t diskSize = 0;
  std::uint64_t blockSize = 0;
  std::uint64_t ratio = 0;
  std::uint64_t tableAt = 0;
  std::uint64_t entries = 0;
};

class VhdxLayout : public ByteSource {
 public:
  VhdxLayout(std::unique_ptr<ByteSource> file, const Geometry& geometry)
      : file_(std::move(file)), geometry_(geometry) {}

  std::uint64_t size() const override { return geometry_.diskSize; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), geometry_.diskSize)) return false;
    return forEachUnit(
        offset, buffer, geometry_.blockSize,
        [this](std::uint64_t block, std::uint64_t inBlock, std::span<std::uint8_t> part) {
          return readInBlock(block, inBlock, part);
        });
  }

  // Empty when every present block lies inside the file (a payload block as
  // far as the disk uses it, a bitmap block whole) and no payload block
  // overlaps one of `regions`; else the problem. The table is read in runs
  // of `kScanRun` bytes, so a large one is checked in bounded memory.
  Problem checkBlocks(std::span<const Region> regions) {
    const auto run = std::make_unique_for_overwrite<std::uint8_t[]>(kScanRun);
    const std::uint64_t tableBytes = geometry_.entries * 8;
    for (std::uint64_t at = 0; at < tableBytes; at += kScanRun) {
      const std::span<std::uint8_t> bytes(
          run.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kScanRun, tableBytes - at)));
      if (!file_->read(geometry_.tableAt + at, bytes)) {
        return "is a VHDX image whose block table cannot be read";
      }
      for (std::size_t inRun = 0; inRun < bytes.size(); inRun += 8) {
        const std::uint64_t stored = le64(bytes, inRun);
        if ((stored & 7) != kFullyPresent) continue;
        if (Problem problem = checkBlock((at + inRun) / 8, stored, regions); !problem.empty()) {
          return problem;
        }
      }
    }
    return "";
  }

 private:
  static constexpr std::size_t kScanRun = 64 * 1024;

  // The check of one present block's entry at `index` of the table.
  Problem checkBlock(std::uint64_t index, std::uint64_t stored, std::span<const Region> regions) {
    const Region block{stored & ~(kMiB - 1), geometry_.blockSize};
    const bool bitmap = index % (geometry_.ratio + 1) == geometry_.ratio;
    const std::uint64_t payload = index - index / (geometry_.ratio + 1);
    const std::uint64_t used =
        bitmap ? kMiB : std::min(block.length, geometry_.diskSize - payload * block.length);
    if (!rangeInside(block.offset, used, file_->size())) {
      return "is a VHDX image that is truncated: a block lies beyond the end of the file";
    }
    if (!bitmap && std::any_of(regions.begin(), regions.end(),
                               [&](const Region& region) { return overlap(block, region); })) {
      return "is a VHDX image whose block table is damaged: a block overlaps its headers, log or "
             "tables";
    }
    return "";
  }

  // The block table's entry at `index`, through one cached piece of it.
  std::optional<std::uint64_t> entry(std::uint64_t index) {
    const std::uint64_t piece = index * 8 / kTablePiece * kTablePiece;
    if (cachedPiece_ != piece) {
      cachedPiece_ = kNone;
      const std::uint64_t length =
          std::min<std::uint64_t>(kTablePiece, geometry_.entries * 8 - piece);
      if (!file_->read(geometry_.tableAt + piece,
                       std::span(piece_).first(static_cast<std::size_t>(length)))) {
        return std::nullopt;
      }
      cachedPiece_ = piece;
    }
    return le64(piece_, static_cast<std::size_t>(index * 8 - piece));
  }

  // As qemu reads them: blocks not present, undefined, zero or unmapped read
  // as zeros; present blocks were checked at opening; partly present blocks
  // (of differencing disks) and unknown states cannot be read.
  bool readInBlock(std::uint64_t block, std::uint64_t inBlock, std::span<std::uint8_t> buffer) {
    const std::optional<std::uint64_t> stored = entry(block + block / geometry_.ratio);
    if (!stored) return false;
    const std::uint64_t state = *stored & 7;
    if (state <= kUnmapped || state == kUnmappedOld) {
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      return true;
    }
    if (state != kFullyPresent) return false;
    return file_->read((*stored & ~(kMiB - 1)) + inBlock, buffer);
  }

  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::unique_ptr<ByteSource> file_;
  Geometry geometry_;
  std::uint64_t cachedPiece_ = kNone;
  std::array<std::uint8_t, kTablePiece> piece_{};
};

}  // namespace

VhdxLayoutOpening openVhdxLayout(std::unique_ptr<ByteSource>& file) {
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kRegionTableSize);
  const Scratch scratch(buffer.get(), kRegionTableSize);
  Header header;
  if (Problem problem = readCurrentHeader(*file, scratch, header); !problem.empty()) {
    return {nullptr, problem};
  }
  // libvhdi refuses a damaged copy of the region table, qemu a damaged first.
  Regions regions, copy;
  if (Problem problem = readRegions(*file, kRegionTableAt[0], scratch, regions); !problem.empty()) {
    return {nullptr, problem};
  }
  if (Problem problem = readRegions(*file, kRegionTableAt[1], scratch, copy); !problem.empty()) {
    return {nullptr, problem};
  }
  if (regions.bat.offset != copy.bat.offset || regions.bat.length != copy.bat.length ||
      regions.metadata.offset != copy.metadata.offset ||
      regions.metadata.length != copy.metadata.length) {
    return {nullptr, kDamagedRegions};
  }
  const std::array<Region, 4> taken = {Region{0, kMiB}, header.log, regions.bat, regions.metadata};
  for (std::size_t i = 0; i < taken.size(); ++i) {
    for (std::size_t j = i + 1; j < taken.size(); ++j) {
      if (overlap(taken[i], taken[j])) return {nullptr, "is a VHDX image whose regions overlap"};
    }
  }
  Metadata metadata;
  if (Problem problem = readMetadata(*file, regions.metadata, scratch, metadata);
      !problem.empty()) {
    return {nullptr, problem};
  }
  if (metadata.differencing) return {};

  Geometry geometry{.diskSize = metadata.diskSize,
                    .blockSize = metadata.blockSize,
                    .ratio = (std::uint64_t{1} << 23) * metadata.logicalSector / metadata.blockSize,
                    .tableAt = regions.bat.offset,
                    .entries = 0};
  const std::uint64_t blocks = (geometry.diskSize + geometry.blockSize - 1) / geometry.blockSize;
  geometry.entries = blocks + (blocks - 1) / geometry.ratio;
  if (geometry.entries * 8 > regions.bat.length) {
    return {nullptr, "is a VHDX image whose block table does not cover its disk"};
  }
  if (!rangeInside(geometry.tableAt, geometry.entries * 8, file->size())) {
    return {nullptr, "is a VHDX image whose block table lies beyond the end of the file"};
  }
  auto layout = std::make_unique<VhdxLayout>(std::move(file), geometry);
  if (Problem problem = layout->checkBlocks(taken); !problem.empty()) return {nullptr, problem};
  return {std::move(layout), ""};
}

}  // namespace kelmora::platform
