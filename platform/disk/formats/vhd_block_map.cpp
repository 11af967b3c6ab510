// SPDX-License-Identifier: GPL-3.0-or-later
// Dynamic VHD reads from its block table, and the checks of its footer,
// dynamic header and table made when it is opened.
#include "platform/disk/formats/vhd_block_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kUnallocated = 0xffffffff;
constexpr std::uint32_t kDynamicDisk = 3;
constexpr std::uint64_t kMaxEntries = 0x7fffffff / 4;
constexpr std::size_t kTablePiece = 512;

class VhdBlockMap : public ByteSource {
 public:
  VhdBlockMap(std::unique_ptr<ByteSource> file, std::uint64_t diskSize, std::uint32_t blockSize,
              std::uint64_t tableAt, std::uint64_t entries)
      : file_(std::move(file)),
        diskSize_(diskSize),
        blockSize_(blockSize),
        bitmapBytes_((blockSize / kSector / 8 + kSector - 1) / kSector * kSector),
        tableAt_(tableAt),
        entries_(entries) {}

  std::uint64_t size() const override { return diskSize_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), diskSize_)) return false;
    return forEachUnit(
        offset, buffer, blockSize_,
        [this](std::uint64_t block, std::uint64_t inBlock, std::span<std::uint8_t> part) {
          return readInBlock(block, inBlock, part);
        });
  }

  // The block's table entry, through one cached piece of the table.
  std::optional<std::uint32_t> entry(std::uint64_t block) {
    const std::uint64_t piece = block * 4 / kTablePiece * kTablePiece;
    if (cachedPiece_ != piece) {
      cachedPiece_ = kNone;
      const std::uint64_t length = std::min<std::uint64_t>(kTablePiece, entries_ * 4 - piece);
      if (!file_->read(tableAt_ + piece,
                       std::span(piece_).first(static_cast<std::size_t>(length)))) {
        return std::nullopt;
      }
      cachedPiece_ = piece;
    }
    return be32(piece_, static_cast<std::size_t>(block * 4 - piece));
  }

  // The end of the furthest block, or nothing when the table cannot be read.
  std::optional<std::uint64_t> dataEnd() {
    std::uint64_t end = 0;
    for (std::uint64_t block = 0; block < entries_; ++block) {
      std::optional<std::uint32_t> stored = entry(block);
      if (!stored) return std::nullopt;
      if (*stored == kUnallocated) continue;
      end = std::max(end, std::uint64_t{*stored} * kSector + bitmapBytes_ + blockSize_);
    }
    return end;
  }

 private:
  bool readInBlock(std::uint64_t block, std::uint64_t inBlock, std::span<std::uint8_t> part) {
    if (block >= entries_) return false;
    std::optional<std::uint32_t> stored = entry(block);
    if (!stored) return false;
    if (*stored == kUnallocated) {
      std::fill(part.begin(), part.end(), std::uint8_t{0});
      return true;
    }
    return file_->read(std::uint64_t{*stored} * kSector + bitmapBytes_ + inBlock, part);
  }

  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::unique_ptr<ByteSource> file_;
  std::uint64_t diskSize_ = 0;
  std::uint64_t blockSize_ = 0;
  std::uint64_t bitmapBytes_ = 0;
  std::uint64_t tableAt_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t cachedPiece_ = kNone;
  std::array<std::uint8_t, kTablePiece> piece_{};
};

// The disk size qemu gives: the footer's for the creators that mean it, or a
// geometry at its maximum; else cylinders x heads x sectors.
std::uint64_t diskSizeOf(std::span<const std::uint8_t> footer) {
  const std::uint64_t geometry =
      std::uint64_t{be16(footer, 56)} * footer[58] * footer[59] * kSector;
  static constexpr std::array<const char*, 5> kFooterSize = {"win ", "qem2", "d2v ", "CTXS",
                                                             "tap\0"};
  const bool footerSize = std::any_of(kFooterSize.begin(), kFooterSize.end(), [&](const char* c) {
    return std::memcmp(footer.data() + 28, c, 4) == 0;
  });
  if (footerSize || geometry == std::uint64_t{65535} * 16 * 255 * kSector) {
    return be64(footer, 48) / kSector * kSector;
  }
  return geometry;
}

}  // namespace

VhdBlockMapOpening openVhdBlockMap(std::unique_ptr<ByteSource>& file) {
  const std::uint64_t fileSize = file->size();
  std::array<std::uint8_t, 512> first{};
  std::array<std::uint8_t, 512> last{};
  const bool atStart =
      fileSize >= kSector && file->read(0, first) && std::memcmp(first.data(), "conectix", 8) == 0;
  const bool atEnd = fileSize >= kSector && file->read(fileSize - kSector, last) &&
                     std::memcmp(last.data(), "conectix", 8) == 0;
  // qemu reads the copy at the start, libvhdi the footer at the end: a disk
  // whose two differ would be read two ways.
  const std::array<std::uint8_t, 512>& footer = atStart ? first : last;
  if (be32(footer, 60) != kDynamicDisk) return {};
  if (atStart && atEnd && first != last)
    return {nullptr, "is a VHD image whose two footers differ"};
  const std::uint64_t headerAt = be64(footer, 16);
  std::array<std::uint8_t, 1024> header{};
  if (!rangeInside(headerAt, header.size(), fileSize) || !file->read(headerAt, header) ||
      std::memcmp(header.data(), "cxsparse", 8) != 0) {
    return {nullptr,
            "is a VHD image that is damaged or truncated: its header, footer or block table cannot "
            "be read"};
  }
  const std::uint64_t tableAt = be64(header, 16);
  const std::uint64_t entries = be32(header, 28);
  const std::uint32_t blockSize = be32(header, 32);
  if (blockSize < kSector || (blockSize & (blockSize - 1)) != 0) {
    return {nullptr, "is a VHD image whose block size is not valid"};
  }
  const std::uint64_t diskSize = diskSizeOf(footer);
  if (entries > kMaxEntries || entries * blockSize < diskSize) {
    return {nullptr, "is a VHD image whose block table does not cover its disk"};
  }
  if (!rangeInside(tableAt, entries * 4, fileSize)) {
    return {nullptr, "is a VHD image whose block table lies beyond the end of the file"};
  }
  auto map = std::make_unique<VhdBlockMap>(std::move(file), diskSize, blockSize, tableAt, entries);
  std::optional<std::uint64_t> end = map->dataEnd();
  if (!end || *end > fileSize) {
    return {nullptr, "is a VHD image that is truncated: a block lies beyond the end of the file"};
  }
  return {std::move(map), ""};
}

}  // namespace kelmora::platform
