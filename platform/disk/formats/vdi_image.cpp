// SPDX-License-Identifier: GPL-3.0-or-later
// VDI reader: a 400-byte header after a 64-byte text banner, a table of
// 32-bit block numbers, and the blocks themselves in allocation order.
#include "platform/disk/formats/vdi_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

namespace {

constexpr std::uint32_t kSignature = 0xBEDA107F;
constexpr std::size_t kSignatureAt = 0x40;
constexpr std::size_t kHeaderEnd = 0x1C8;  // the fields read here; a version 1.1 header
constexpr std::uint32_t kMinimumHeaderSize = kHeaderEnd - 0x48;

// Block-map values for blocks without data: never written, or written as zeros.
constexpr std::uint32_t kBlockFree = 0xFFFFFFFF;
constexpr std::uint32_t kBlockZero = 0xFFFFFFFE;

enum class VdiType : std::uint32_t { Dynamic = 1, Fixed = 2, Undo = 3, Differencing = 4 };

// A VDI UUID as text: the first three fields are stored little-endian.
std::string uuidText(std::span<const std::uint8_t> header, std::size_t at) {
  char text[37] = {};
  std::snprintf(
      text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
      static_cast<unsigned>(le32(header, at)), static_cast<unsigned>(le16(header, at + 4)),
      static_cast<unsigned>(le16(header, at + 6)), header[at + 8], header[at + 9], header[at + 10],
      header[at + 11], header[at + 12], header[at + 13], header[at + 14], header[at + 15]);
  return text;
}

// The disk, its block map read a 512-byte piece at a time as reads need
// it: a header may claim far more blocks than the check ever reads.
class VdiDisk : public ByteSource {
 public:
  struct Layout {
    std::uint64_t diskSize = 0;
    std::uint32_t blockSize = 0;
    std::uint64_t mapOffset = 0;
    std::uint64_t mapBytes = 0;
    std::uint32_t allocated = 0;    // blocks stored in the file
    std::uint64_t dataOffset = 0;   // where block 0's data begins
    std::uint64_t blockStride = 0;  // extra bytes plus the block
  };
  VdiDisk(std::unique_ptr<ByteSource> file, const Layout& layout)
      : file_(std::move(file)), layout_(layout) {}

  std::uint64_t size() const override { return layout_.diskSize; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), layout_.diskSize)) return false;
    return forEachUnit(
        offset, buffer, layout_.blockSize,
        [this](std::uint64_t block, std::uint64_t within, std::span<std::uint8_t> part) {
          return readInBlock(block, within, part);
        });
  }

 private:
  // A block stored past the allocated ones, or cut short by the end of the
  // file, cannot be read.
  bool readInBlock(std::uint64_t block, std::uint64_t within, std::span<std::uint8_t> part) {
    const std::uint64_t piece = block * 4 / 512 * 512;
    if (cachedPiece_ != piece) {
      cachedPiece_ = kNone;
      const std::uint64_t length = std::min<std::uint64_t>(512, layout_.mapBytes - piece);
      if (!file_->read(layout_.mapOffset + piece,
                       std::span(piece_).first(static_cast<std::size_t>(length)))) {
        return false;
      }
      cachedPiece_ = piece;
    }
    const std::uint32_t stored = le32(piece_, static_cast<std::size_t>(block * 4 - piece));
    if (stored == kBlockFree || stored == kBlockZero) {
      std::fill(part.begin(), part.end(), std::uint8_t{0});
      return true;
    }
    if (stored >= layout_.allocated) return false;
    const std::uint64_t start = layout_.dataOffset + std::uint64_t{stored} * layout_.blockStride;
    if (start < layout_.dataOffset || !rangeInside(start, layout_.blockSize, file_->size())) {
      return false;
    }
    // Past the stored size the last sector reads as zeros.
    std::fill(part.begin(), part.end(), std::uint8_t{0});
    return file_->read(start + within, part);
  }

  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::unique_ptr<ByteSource> file_;
  Layout layout_;
  std::uint64_t cachedPiece_ = kNone;
  std::array<std::uint8_t, 512> piece_{};
};

DiskOpening refuse(const DiskContext& context, const std::string& problem) {
  return DiskOpening{
      .disk = nullptr, .format = "VDI", .error = context.path + " is a VDI image " + problem};
}

}  // namespace

bool recogniseVdi(ByteSource& file) {
  std::array<std::uint8_t, 4> signature{};
  return file.read(kSignatureAt, signature) && le32(signature, 0) == kSignature;
}

DiskOpening openVdi(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  std::array<std::uint8_t, kHeaderEnd> header{};
  if (!file->read(0, header)) return refuse(context, "whose header is cut short");
  std::uint32_t version = le32(header, 0x44);
  if ((version >> 16) != 1) {
    return refuse(context, "of header version " + std::to_string(version >> 16) + "." +
                               std::to_string(version & 0xFFFF) + ", which is not supported");
  }
  if (le32(header, 0x48) < kMinimumHeaderSize) return refuse(context, "whose header is cut short");
  auto type = static_cast<VdiType>(le32(header, 0x4C));
  if (type == VdiType::Differencing || type == VdiType::Undo) {
    return refuse(context,
                  "that holds only the changes to another disk (a snapshot); its parent "
                  "is the disk with UUID " +
                      uuidText(header, 0x1A8) + ", which must be named instead");
  }
  if (type != VdiType::Dynamic && type != VdiType::Fixed) {
    return refuse(context, "of unknown type " + std::to_string(le32(header, 0x4C)));
  }
  std::uint64_t mapOffset = le32(header, 0x154);
  std::uint64_t dataOffset = le32(header, 0x158);
  // A disk size that is not whole sectors is rounded up, as qemu rounds it.
  const std::uint64_t storedSize = le64(header, 0x170);
  if (storedSize > ~std::uint64_t{0} - 511) return refuse(context, "whose disk size is not valid");
  const std::uint64_t diskSize = (storedSize + 511) / 512 * 512;
  std::uint32_t blockSize = le32(header, 0x178);
  std::uint32_t blockExtra = le32(header, 0x17C);
  std::uint32_t blockCount = le32(header, 0x180);
  std::uint32_t allocated = le32(header, 0x184);
  // Blocks are a power of two of at least a sector, so that sectors never
  // straddle two of them.
  if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0) {
    return refuse(context, "whose block size " + std::to_string(blockSize) + " is not valid");
  }
  if (diskSize == 0 || diskSize / blockSize + (diskSize % blockSize != 0 ? 1 : 0) > blockCount) {
    return refuse(context, "whose block map does not cover the disk's size");
  }
  if (!rangeInside(mapOffset, std::uint64_t{blockCount} * 4, file->size())) {
    return refuse(context, "whose block map lies beyond the end of the file");
  }
  const VdiDisk::Layout layout{.diskSize = diskSize,
                               .blockSize = blockSize,
                               .mapOffset = mapOffset,
                               .mapBytes = std::uint64_t{blockCount} * 4,
                               .allocated = allocated,
                               .dataOffset = dataOffset + blockExtra,
                               .blockStride = std::uint64_t{blockSize} + blockExtra};
  return DiskOpening{
      .disk = std::make_unique<VdiDisk>(std::move(file), layout), .format = "VDI", .error = ""};
}

}  // namespace kelmora::platform
