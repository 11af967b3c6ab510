// SPDX-License-Identifier: GPL-3.0-or-later
// VHDX headers, region tables, metadata and block table, read and checked
// as the published layout gives them; reads served from the block table.
#include "platform/disk/formats/vhdx_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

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
// Larger tables (a disk of many terabytes) stay with libvhdi's lazy reading.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 22;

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

constexpr std::uint64_t kNotPresent = 0;
constexpr std::uint64_t kFullyPresent = 6;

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

struct Header {
  std::uint64_t sequence = 0;
  bool usable = false;
};

Header readHeader(ByteSource& file, std::uint64_t at, Scratch scratch) {
  const Scratch bytes = scratch.first(kHeaderSize);
  if (!file.read(at, bytes) || std::memcmp(bytes.data(), "head", 4) != 0 || !checksumRight(bytes)) {
    return {};
  }
  const bool noLog = std::all_of(bytes.begin() + 48, bytes.begin() + 64,
                                 [](std::uint8_t byte) { return byte == 0; });
  const std::uint16_t logVersion = le16(bytes, 64);
  const std::uint16_t version = le16(bytes, 66);
  return {le64(bytes, 8), noLog && logVersion == 0 && version == 1};
}

struct Region {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

struct Regions {
  Region bat;
  Region metadata;
  bool usable = false;
};

Regions readRegions(ByteSource& file, std::uint64_t at, Scratch scratch) {
  const Scratch bytes = scratch.first(kRegionTableSize);
  if (!file.read(at, bytes) || std::memcmp(bytes.data(), "regi", 4) != 0 || !checksumRight(bytes)) {
    return {};
  }
  const std::uint32_t count = le32(bytes, 8);
  if (count > 2047) return {};
  Regions regions;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 16 + 32 * static_cast<std::size_t>(i);
    const Guid id = guidAt(bytes, entry);
    const Region region{le64(bytes, entry + 16), le32(bytes, entry + 24)};
    if (id == kBatRegion && regions.bat.length == 0) {
      regions.bat = region;
    } else if (id == kMetadataRegion && regions.metadata.length == 0) {
      regions.metadata = region;
    } else {
      return {};  // another region, or one listed twice
    }
  }
  regions.usable = regions.bat.length != 0 && regions.metadata.length != 0;
  return regions;
}

struct Metadata {
  std::uint32_t blockSize = 0;
  std::uint64_t diskSize = 0;
  std::uint32_t logicalSector = 0;
  bool usable = false;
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

Metadata readMetadata(ByteSource& file, const Region& region, Scratch scratch) {
  if (region.length < kMetadataTableSize) return {};
  // The table's header, then just its entries.
  Scratch table = scratch.first(32);
  if (!file.read(region.offset, table) || std::memcmp(table.data(), "metadata", 8) != 0) return {};
  const std::uint16_t count = le16(table, 10);
  if (count > 2047) return {};
  table = scratch.first(32 + 32 * static_cast<std::size_t>(count));
  if (!file.read(region.offset, table)) return {};
  Metadata metadata;
  bool parameters = false, size = false, sector = false, id = false, physical = false;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t entry = 32 + 32 * static_cast<std::size_t>(i);
    const Guid item = guidAt(table, entry);
    const std::uint32_t offset = le32(table, entry + 16);
    const std::uint32_t length = le32(table, entry + 20);
    const bool required = (le32(table, entry + 24) & 4) != 0;
    std::array<std::uint8_t, 8> value{};
    if (item == kFileParameters) {
      if (parameters || !readItem(file, region, offset, length, value)) return {};
      metadata.blockSize = le32(value, 0);
      if ((le32(value, 4) & 2) != 0) return {};  // a differencing disk
      parameters = true;
    } else if (item == kVirtualDiskSize) {
      if (size || !readItem(file, region, offset, length, value)) return {};
      metadata.diskSize = le64(value, 0);
      size = true;
    } else if (item == kLogicalSectorSize) {
      if (sector || !readItem(file, region, offset, length, std::span(value).first(4))) return {};
      metadata.logicalSector = le32(value, 0);
      sector = true;
    } else if (item == kVirtualDiskId) {
      id = true;
    } else if (item == kPhysicalSectorSize) {
      physical = true;
    } else if (required) {
      return {};  // a required item not known here, such as a parent locator
    }
  }
  const std::uint32_t block = metadata.blockSize;
  metadata.usable = parameters && size && sector && id && physical && block >= kMiB &&
                    block <= 256 * kMiB && (block & (block - 1)) == 0 &&
                    (metadata.logicalSector == 512 || metadata.logicalSector == 4096) &&
                    metadata.diskSize != 0 && metadata.diskSize % metadata.logicalSector == 0 &&
                    metadata.diskSize <= 64 * kMiB * kMiB;
  return metadata;
}

class VhdxLayout : public ByteSource {
 public:
  VhdxLayout(std::unique_ptr<ByteSource> file, ByteSource& library, std::uint64_t diskSize,
             std::uint64_t blockSize, std::vector<std::uint64_t> blocks)
      : file_(std::move(file)),
        library_(library),
        diskSize_(diskSize),
        blockSize_(blockSize),
        blocks_(std::move(blocks)) {}

  std::uint64_t size() const override { return diskSize_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), diskSize_)) return false;
    const bool known = forEachUnit(
        offset, buffer, blockSize_,
        [this](std::uint64_t block, std::uint64_t inBlock, std::span<std::uint8_t> part) {
          return readInBlock(block, inBlock, part);
        });
    // A range this reader does not know is read by the library, whole.
    return known || library_.read(offset, buffer);
  }

 private:
  // False when the block is not one this reader knows how to read.
  bool readInBlock(std::uint64_t block, std::uint64_t inBlock, std::span<std::uint8_t> buffer) {
    const std::uint64_t entry = blocks_[block];
    const std::uint64_t state = entry & 7;
    if (state == kNotPresent) {
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      return true;
    }
    if (state != kFullyPresent) return false;
    return file_->read((entry >> 20) * kMiB + inBlock, buffer);
  }

  std::unique_ptr<ByteSource> file_;
  ByteSource& library_;
  std::uint64_t diskSize_ = 0;
  std::uint64_t blockSize_ = 0;
  std::vector<std::uint64_t> blocks_;  // the block table's entry of each payload block
};

}  // namespace

std::unique_ptr<ByteSource> openVhdxLayout(std::unique_ptr<ByteSource>& file, ByteSource& library) {
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kRegionTableSize);
  const Scratch scratch(buffer.get(), kRegionTableSize);
  const Header first = readHeader(*file, kHeaderAt[0], scratch);
  const Header second = readHeader(*file, kHeaderAt[1], scratch);
  if (!first.usable || !second.usable || first.sequence == second.sequence) return nullptr;
  const Regions regions = readRegions(*file, kRegionTableAt[0], scratch);
  const Regions copy = readRegions(*file, kRegionTableAt[1], scratch);
  if (!regions.usable || !copy.usable || regions.bat.offset != copy.bat.offset ||
      regions.bat.length != copy.bat.length || regions.metadata.offset != copy.metadata.offset ||
      regions.metadata.length != copy.metadata.length) {
    return nullptr;
  }
  const Metadata metadata = readMetadata(*file, regions.metadata, scratch);
  if (!metadata.usable) return nullptr;

  // Payload block i is entry i + i / ratio: a sector bitmap entry follows
  // every `ratio` payload entries.
  const std::uint64_t ratio =
      (std::uint64_t{1} << 23) * metadata.logicalSector / metadata.blockSize;
  const std::uint64_t count = (metadata.diskSize + metadata.blockSize - 1) / metadata.blockSize;
  if (count > kMaxBlocks) return nullptr;
  const std::uint64_t last = (count - 1) + (count - 1) / ratio;
  if ((last + 1) * 8 > regions.bat.length ||
      !rangeInside(regions.bat.offset, (last + 1) * 8, file->size())) {
    return nullptr;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>((last + 1) * 8));
  if (!file->read(regions.bat.offset, raw)) return nullptr;
  std::vector<std::uint64_t> blocks(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    blocks[static_cast<std::size_t>(i)] = le64(raw, static_cast<std::size_t>((i + i / ratio) * 8));
  }
  return std::make_unique<VhdxLayout>(std::move(file), library, metadata.diskSize,
                                      metadata.blockSize, std::move(blocks));
}

}  // namespace kelmora::platform
