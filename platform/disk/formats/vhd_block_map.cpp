// SPDX-License-Identifier: GPL-3.0-or-later
// Dynamic VHD reads from its block table, each block's sector bitmap read
// once per run of reads in that block.
#include "platform/disk/formats/vhd_block_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

namespace {

// Also the unit of the block table: its entries are sector numbers, not byte offsets.
constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kUnallocated = 0xffffffff;
constexpr std::uint32_t kDynamicDisk = 3;
// Larger tables (a disk of terabytes in small blocks) stay with libvhdi's
// lazy reading rather than being loaded whole.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 22;

class VhdBlockMap : public ByteSource {
 public:
  // The bitmap has one bit per sector and fills whole sectors of 4096 bits. A 2 MiB block has 4096
  // sectors and needs 512 bytes; a 4 MiB block has 8192 and needs 1024. `bitmap_` is sized from
  // `bitmapBytes_`, so that field must stay declared before it.
  VhdBlockMap(std::unique_ptr<ByteSource> file, std::uint64_t diskSize, std::uint32_t blockSize,
              std::vector<std::uint32_t> table)
      : file_(std::move(file)),
        diskSize_(diskSize),
        blockSize_(blockSize),
        bitmapBytes_((blockSize / kSector + 8 * kSector - 1) / (8 * kSector) * kSector),
        table_(std::move(table)),
        bitmap_(bitmapBytes_) {}

  std::uint64_t size() const override { return diskSize_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), diskSize_)) return false;
    return forEachUnit(
        offset, buffer, blockSize_,
        [this](std::uint64_t block, std::uint64_t inBlock, std::span<std::uint8_t> part) {
          return readInBlock(block, inBlock, part);
        });
  }

 private:
  // Reads a range inside one block: runs of sectors whose bitmap bit is set
  // come from the block's data, the others are zeros.
  bool readInBlock(std::uint64_t block, std::uint64_t inBlock, std::span<std::uint8_t> buffer) {
    // In range because the table was loaded with one entry for each block that `diskSize` needs,
    // and read() has checked the range.
    const std::uint32_t entry = table_[block];
    if (entry == kUnallocated) {
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      return true;
    }
    const std::uint64_t start = std::uint64_t{entry} * kSector;
    // Must come before the first sectorPresent(), which looks only at the loaded bitmap and
    // doesn't know which block it belongs to.
    if (!loadBitmap(block, start)) return false;
    std::size_t done = 0;
    while (done < buffer.size()) {
      const std::uint64_t at = inBlock + done;
      // Take 1000 bytes at 700 with sectors 1 and 2 present and 3 not. The run starts in sector 1
      // and grows to 1536, giving 836 bytes from the file; the next starts at 1536 and is cut at
      // 1700, giving 164 zeros.
      const bool present = sectorPresent(at / kSector);
      // The run of sectors with the same bit, up to the end of the range.
      std::uint64_t runEnd = (at / kSector + 1) * kSector;
      while (runEnd < inBlock + buffer.size() && sectorPresent(runEnd / kSector) == present) {
        runEnd += kSector;
      }
      const std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(runEnd, inBlock + buffer.size()) - at);
      std::span<std::uint8_t> part = buffer.subspan(done, length);
      if (present) {
        // The data follows the bitmap: entry 10 starts at 5120, so with a 512-byte bitmap offset
        // 700 of the block is at 6332.
        if (!file_->read(start + bitmapBytes_ + at, part)) return false;
      } else {
        std::fill(part.begin(), part.end(), std::uint8_t{0});
      }
      done += length;
    }
    return true;
  }

  bool loadBitmap(std::uint64_t block, std::uint64_t start) {
    if (bitmapBlock_ == block) return true;
    // Forgotten before the read, since a failed read may leave `bitmap_` partly overwritten;
    // otherwise the old block would go on using it.
    bitmapBlock_ = kNoBlock;
    if (!file_->read(start, bitmap_)) return false;
    bitmapBlock_ = block;
    return true;
  }

  bool sectorPresent(std::uint64_t sector) const {
    // The highest bit of a byte is its first sector: sector 10 is bit 0x20 of byte 1.
    return (bitmap_[sector / 8] & (0x80 >> (sector % 8))) != 0;
  }

  // No real block can have this number, as openVhdBlockMap accepts at most 2^22 blocks.
  static constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};
  std::unique_ptr<ByteSource> file_;
  std::uint64_t diskSize_ = 0;
  std::uint64_t blockSize_ = 0;
  std::uint64_t bitmapBytes_ = 0;
  std::vector<std::uint32_t> table_;
  std::vector<std::uint8_t> bitmap_;
  std::uint64_t bitmapBlock_ = kNoBlock;
};

}  // namespace

// `file` is moved from only on success. On null the caller still owns it and can open it another
// way.
std::unique_ptr<ByteSource> openVhdBlockMap(std::unique_ptr<ByteSource>& file,
                                            std::uint64_t diskSize) {
  // Room for the 512-byte footer and the 1024-byte header; it also keeps the subtraction below
  // from wrapping.
  if (file->size() < 3 * kSector) return nullptr;
  std::array<std::uint8_t, 512> footer{};
  if (!file->read(file->size() - kSector, footer)) return nullptr;
  if (std::memcmp(footer.data(), "conectix", 8) != 0 || be32(footer, 60) != kDynamicDisk ||
      be64(footer, 48) != diskSize) {
    return nullptr;
  }
  const std::uint64_t headerAt = be64(footer, 16);
  std::array<std::uint8_t, 1024> header{};
  if (headerAt > file->size() || !file->read(headerAt, header) ||
      std::memcmp(header.data(), "cxsparse", 8) != 0) {
    return nullptr;
  }
  const std::uint64_t tableAt = be64(header, 16);
  const std::uint32_t entries = be32(header, 28);
  const std::uint32_t blockSize = be32(header, 32);
  if (blockSize < kSector || (blockSize & (blockSize - 1)) != 0) return nullptr;
  // Rounds up, so 5 MiB in 2 MiB blocks gives 3. A sum that wraps past 2^64 gives 0 blocks, which
  // is refused next.
  const std::uint64_t blocks = (diskSize + blockSize - 1) / blockSize;
  // The table may have more entries than the disk needs; only the needed ones are loaded, at most
  // 16 MiB of them.
  if (blocks == 0 || blocks > entries || blocks > kMaxBlocks ||
      !rangeInside(tableAt, blocks * 4, file->size())) {
    return nullptr;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(blocks * 4));
  if (!file->read(tableAt, raw)) return nullptr;
  std::vector<std::uint32_t> table(static_cast<std::size_t>(blocks));
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = be32(raw, 4 * i);
  return std::make_unique<VhdBlockMap>(std::move(file), diskSize, blockSize, std::move(table));
}

}  // namespace kelmora::platform
