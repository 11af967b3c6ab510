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

// Compared after a little-endian read, so the bytes in the file are 7F 10 DA BE.
constexpr std::uint32_t kSignature = 0xBEDA107F;
constexpr std::size_t kSignatureAt = 0x40;
constexpr std::size_t kHeaderEnd = 0x1C8;  // the fields read here; a version 1.1 header
// The header's stated size counts from its own field at 0x48, so the fields read here need at
// least 0x1C8 - 0x48 = 0x180, or 384 bytes.
constexpr std::uint32_t kMinimumHeaderSize = kHeaderEnd - 0x48;

// Block-map values for blocks without data: never written, or written as zeros.
constexpr std::uint32_t kBlockFree = 0xFFFFFFFF;
constexpr std::uint32_t kBlockZero = 0xFFFFFFFE;

enum class VdiType : std::uint32_t { Dynamic = 1, Fixed = 2, Undo = 3, Differencing = 4 };

// A VDI UUID as text: the first three fields are stored little-endian.
std::string uuidText(std::span<const std::uint8_t> header, std::size_t at) {
  // 32 hex digits, 4 hyphens and the closing zero make 37.
  char text[37] = {};
  std::snprintf(
      text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
      static_cast<unsigned>(le32(header, at)), static_cast<unsigned>(le16(header, at + 4)),
      static_cast<unsigned>(le16(header, at + 6)), header[at + 8], header[at + 9], header[at + 10],
      header[at + 11], header[at + 12], header[at + 13], header[at + 14], header[at + 15]);
  return text;
}

class VdiDisk : public ByteSource {
 public:
  // `blocks` must hold an entry for each block of `diskSize`, and `blockSize` must not be 0, since
  // read() divides by it and indexes the map without checking. openVdi makes sure of both before
  // it builds the disk.
  VdiDisk(std::unique_ptr<ByteSource> file, std::vector<std::uint32_t> blocks,
          std::uint64_t diskSize, std::uint32_t blockSize, std::uint64_t dataOffset,
          std::uint64_t blockStride)
      : file_(std::move(file)),
        blocks_(std::move(blocks)),
        diskSize_(diskSize),
        blockSize_(blockSize),
        dataOffset_(dataOffset),
        blockStride_(blockStride) {}

  std::uint64_t size() const override { return diskSize_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // A range that leaves the disk is refused whole, not shortened. The check also keeps the block
    // index below inside the map.
    if (!rangeInside(offset, buffer.size(), diskSize_)) return false;
    while (!buffer.empty()) {
      // Each turn serves the part of the range that lies in one block. With 1 MiB blocks, 1024
      // bytes at 1 MiB - 512 become 512 bytes at 1048064 in block 0, then 512 bytes at 0 in block
      // 1.
      std::uint64_t block = offset / blockSize_;
      std::uint64_t within = offset % blockSize_;
      std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), blockSize_ - within));
      std::uint32_t stored = blocks_[static_cast<std::size_t>(block)];
      if (stored == kBlockFree || stored == kBlockZero) {
        std::memset(buffer.data(), 0, piece);
      } else {
        // A block placed past 2^64 by a damaged header cannot be read.
        std::uint64_t at = 0;
        // The map gives a position in allocation order, not a byte offset: with 1 MiB blocks and
        // no extra bytes, number 3 at `within` 512 lies at `dataOffset_` + 3145728 + 512. The
        // inner sum cannot overflow, as it adds three values below 2^32. On failure the pieces
        // already read stay in the buffer.
        if (__builtin_mul_overflow(std::uint64_t{stored}, blockStride_, &at) ||
            __builtin_add_overflow(at, dataOffset_ + within, &at) ||
            !file_->read(at, buffer.first(piece))) {
          return false;
        }
      }
      buffer = buffer.subspan(piece);
      offset += piece;
    }
    return true;
  }

 private:
  std::unique_ptr<ByteSource> file_;
  std::vector<std::uint32_t> blocks_;
  // Need not be a multiple of the block size; the last block may be used only in part.
  std::uint64_t diskSize_ = 0;
  std::uint32_t blockSize_ = 0;
  std::uint64_t dataOffset_ = 0;   // where block 0's extra bytes begin
  std::uint64_t blockStride_ = 0;  // extra bytes plus the block
};

// `problem` has to continue the sentence "... is a VDI image", as in "whose header is cut short".
// The format is set on a refusal too, so the caller still learns what the file is.
DiskOpening refuse(const DiskContext& context, const std::string& problem) {
  return DiskOpening{
      .disk = nullptr, .format = "VDI", .error = context.path + " is a VDI image " + problem};
}

}  // namespace

// A file too short to hold the signature fails the read and is simply not recognised.
bool recogniseVdi(ByteSource& file) {
  std::array<std::uint8_t, 4> signature{};
  return file.read(kSignatureAt, signature) && le32(signature, 0) == kSignature;
}

// Each field is checked before anything relies on it, so the order of the checks matters: block
// size before the division, map range before the allocation. The signature is not checked again
// here; that is left to recogniseVdi.
DiskOpening openVdi(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  std::array<std::uint8_t, kHeaderEnd> header{};
  if (!file->read(0, header)) return refuse(context, "whose header is cut short");
  std::uint32_t version = le32(header, 0x44);
  // The major version is in the high 16 bits and the minor in the low ones: 0x00010001 is 1.1, and
  // a plain 2 is 0.2. Any minor version of 1 is accepted.
  if ((version >> 16) != 1) {
    return refuse(context, "of header version " + std::to_string(version >> 16) + "." +
                               std::to_string(version & 0xFFFF) + ", which is not supported");
  }
  if (le32(header, 0x48) < kMinimumHeaderSize) return refuse(context, "whose header is cut short");
  // The enum has a fixed underlying type, so any 32-bit value can be cast to it; those that match
  // no name are refused further down.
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
  // The two offsets are widened to 64 bits, so that adding the extra bytes to the data offset
  // cannot wrap.
  std::uint64_t mapOffset = le32(header, 0x154);
  std::uint64_t dataOffset = le32(header, 0x158);
  std::uint64_t diskSize = le64(header, 0x170);
  std::uint32_t blockSize = le32(header, 0x178);
  std::uint32_t blockExtra = le32(header, 0x17C);
  std::uint32_t blockCount = le32(header, 0x180);
  std::uint32_t allocated = le32(header, 0x184);
  // Blocks are a power of two of at least a sector, so that sectors never
  // straddle two of them.
  if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0) {
    return refuse(context, "whose block size " + std::to_string(blockSize) + " is not valid");
  }
  // Rounds up without adding to `diskSize`, which could wrap for a huge size. A disk of 1474560
  // bytes in 1 MiB blocks gives 1 + 1 = 2, so a count of 1 is refused. A larger count is fine.
  if (diskSize == 0 || diskSize / blockSize + (diskSize % blockSize != 0 ? 1 : 0) > blockCount) {
    return refuse(context, "whose block map does not cover the disk's size");
  }
  // Comes before the allocation, so a false count cannot ask for more memory than the file has
  // bytes. The product needs 64 bits: 0x40000000 entries take 4 GiB, which would be 0 in 32 bits.
  if (!rangeInside(mapOffset, std::uint64_t{blockCount} * 4, file->size())) {
    return refuse(context, "whose block map lies beyond the end of the file");
  }
  std::vector<std::uint8_t> map(std::size_t{blockCount} * 4);
  if (!file->read(mapOffset, map)) return refuse(context, "whose block map cannot be read");
  std::vector<std::uint32_t> blocks(blockCount);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i] = le32(map, i * 4);
    // The two markers are exempted first, as they are not positions. For the rest only the number
    // is checked, not whether the file holds the block's bytes; if it doesn't, the disk still
    // opens and the read of that block fails.
    if (blocks[i] != kBlockFree && blocks[i] != kBlockZero && blocks[i] >= allocated) {
      return refuse(context, "whose block map is damaged: block " + std::to_string(i) +
                                 " is stored as number " + std::to_string(blocks[i]) + " of " +
                                 std::to_string(allocated));
    }
  }
  // Each stored block has its extra bytes in front of its data. Adding them once to the offset and
  // once to the stride lets read() land on data directly: with 512 extra bytes and 1 MiB blocks,
  // the data of number 1 starts 512 + 1049088 bytes after the header's data offset.
  return DiskOpening{.disk = std::make_unique<VdiDisk>(std::move(file), std::move(blocks), diskSize,
                                                       blockSize, dataOffset + blockExtra,
                                                       std::uint64_t{blockSize} + blockExtra),
                     .format = "VDI",
                     .error = ""};
}

}  // namespace kelmora::platform
