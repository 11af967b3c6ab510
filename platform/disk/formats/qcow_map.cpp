// SPDX-License-Identifier: GPL-3.0-or-later
// Reading QCOW's header, its two-level cluster map and its clusters, with
// the checks qemu makes; compressed clusters are inflated through zlib.
#include "platform/disk/formats/qcow_map.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/zlib_functions.h"
#include "platform/shared_library.h"

namespace kelmora::platform {

namespace {

// Serves guest disk reads from a QCOW file. Opening checks the header and the L1 table; after that
// a read is split at cluster boundaries, and the L1 and L2 entries lead to a plain cluster, a
// compressed one, zeros or the backing disk. The header sets the geometry used by the lookups, so
// it must be accepted first. Reads change shared state, two cached table pieces and one inflated
// cluster, so threads sharing an object need a lock. The backing disk must be set before reads
// that should reach it, as without one those ranges read as zeros.
constexpr std::uint64_t kL1OffsetMask = 0x00fffffffffffe00ull;
constexpr std::uint64_t kL2OffsetMask = 0x00fffffffffffe00ull;
// In versions 2 and 3 this bit changes the layout of the rest of the L2 entry, so it has to be
// tested before the offset mask is applied.
constexpr std::uint64_t kCompressedBit = std::uint64_t{1} << 62;
constexpr std::uint64_t kZeroBit = 1;
constexpr std::uint64_t kVersion1Compressed = std::uint64_t{1} << 63;
// 32 MiB of 8-byte entries, which is 4194304 of them.
constexpr std::uint64_t kMaxL1Entries = std::uint64_t{32} * 1024 * 1024 / 8;
constexpr std::uint64_t kMaxRefcountTable = std::uint64_t{8} * 1024 * 1024;
constexpr std::uint32_t kMaxSnapshots = 65536;
constexpr std::uint32_t kBackingFormatExtension = 0xe2792aca;

// Inflates a raw deflate stream into the whole of `output`, as qemu does: a
// stream that yields less fails, one that stops early with input left is
// accepted once the output is full.
bool inflateWhole(std::span<std::uint8_t> input, std::span<std::uint8_t> output) {
  const ZlibFunctions* zlib = loadLibrary<ZlibFunctions>();
  if (zlib == nullptr) return false;
  z_stream stream{};
  // A negative window size makes zlib expect raw deflate data without header or checksum; 12 bits
  // stand for a window of 4096 bytes.
  if (zlib->inflateInit2_(&stream, -12, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
    return false;
  }
  stream.next_in = input.data();
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  const int result = zlib->inflate(&stream, Z_FINISH);
  // Z_BUF_ERROR is returned both when the output fills up before the stream ends and when the
  // input runs out, so the remaining output space decides whether the cluster is whole.
  const bool whole = (result == Z_STREAM_END || result == Z_BUF_ERROR) && stream.avail_out == 0;
  zlib->inflateEnd(&stream);
  return whole;
}

// Divides by a power of two, rounding up. The remainder is tested separately instead of adding
// before the shift, which could overflow for a huge disk size from the header. A disk of 1474560
// bytes with shift 29 gives 0 plus 1, so one entry.
std::uint64_t ceilShift(std::uint64_t value, unsigned shift) {
  return (value >> shift) + ((value & ((std::uint64_t{1} << shift) - 1)) != 0 ? 1 : 0);
}

constexpr std::uint64_t kMaxOffset = 0x7fffffffffffffffull;

// A table offset as qemu accepts it: cluster-aligned, its end at most the
// largest file offset.
bool validTable(std::uint64_t offset, std::uint64_t bytes, std::uint64_t clusterSize) {
  // Subtracting from the limit avoids the overflow that offset + bytes could cause. An empty table
  // at offset 0 passes, and the file's real size plays no part here.
  return offset % clusterSize == 0 && bytes <= kMaxOffset && offset <= kMaxOffset - bytes;
}

// Reads as qemu reads a file: bytes past its end are zeros.
bool readPadded(ByteSource& file, std::uint64_t offset, std::span<std::uint8_t> bytes) {
  // Filling first leaves zeros in whatever part the file does not cover, so a range wholly past
  // the end succeeds without a read.
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  if (offset >= file.size()) return true;
  const std::uint64_t inside = std::min<std::uint64_t>(bytes.size(), file.size() - offset);
  return file.read(offset, bytes.first(static_cast<std::size_t>(inside)));
}

// Walks the snapshot table as qemu does when it opens a file: each entry's
// extra data at most 1 KiB, the whole table at most 64 MiB.
bool snapshotsValid(ByteSource& file, std::uint64_t start, std::uint32_t count) {
  constexpr std::uint64_t kMaxExtraData = 1024;
  constexpr std::uint64_t kMaxTable = std::uint64_t{64} * 1024 * 1024;
  std::uint64_t at = start;
  std::array<std::uint8_t, 40> entry{};
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries start at multiples of 8: a position of 41 moves on to 48.
    at = (at + 7) / 8 * 8;
    if (!readPadded(file, at, entry)) return false;
    const std::uint64_t extra = be32(entry, 36);
    if (extra > kMaxExtraData) return false;
    at += entry.size() + extra + be16(entry, 32) + be16(entry, 34);
    if (at - start > kMaxTable) return false;
  }
  return true;
}

}  // namespace

bool qcowInflateAvailable() { return loadLibrary<ZlibFunctions>() != nullptr; }

std::unique_ptr<QcowClusterMap> QcowClusterMap::read(std::unique_ptr<ByteSource> file,
                                                     std::string& problem) {
  std::unique_ptr<QcowClusterMap> map(new QcowClusterMap());
  map->file_ = std::move(file);
  // The table sizes used below come from the header, so it has to be read first.
  if (!map->readHeader(problem)) return nullptr;
  // Every L2 table the L1 table names must lie inside the file; the table
  // is read a piece at a time, nothing of it kept.
  const std::uint64_t tableBytes = std::uint64_t{8} << map->l2Bits_;
  // The header check has already placed the whole L1 table inside the file, which bounds this loop
  // by the file's real size rather than by a claimed count.
  for (std::uint64_t i = 0; i < map->l1Count_; ++i) {
    std::optional<std::uint64_t> entry = map->entryAt(map->l1Offset_, i, 0);
    if (!entry) {
      problem = "is a QCOW image whose cluster map cannot be read";
      return nullptr;
    }
    // Version 1 entries are plain offsets, while later versions keep flags in the bits outside the
    // mask. Zero means that no L2 table exists. A misaligned table is not refused here; reads
    // through it fail later.
    const std::uint64_t table = map->version_ == 1 ? *entry : *entry & kL1OffsetMask;
    if (table != 0 && !rangeInside(table, tableBytes, map->file_->size())) {
      problem =
          "is a QCOW image whose cluster map is damaged: a table lies beyond the end of the "
          "file";
      return nullptr;
    }
  }
  return map;
}

bool QcowClusterMap::readHeader(std::string& problem) {
  std::array<std::uint8_t, 104> header{};
  const std::uint64_t fileSize = file_->size();
  const auto available = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 104));
  // The array starts as zeros, so in a file of 48 to 103 bytes the fields past its end read as 0.
  if (!file_->read(0, std::span(header.data(), available)) || available < 48) {
    problem = "is a QCOW image whose header is cut short";
    return false;
  }
  version_ = static_cast<int>(be32(header, 4));
  // Only whole 512-byte sectors are offered, so 1000 bytes become 512; the L1 checks below use the
  // unrounded size.
  size_ = be64(header, 24) / 512 * 512;
  l1Offset_ = be64(header, 40);
  const std::uint64_t backingOffset = be64(header, 8);
  const std::uint32_t backingSize = be32(header, 16);
  std::uint64_t headerLength = 48;
  if (version_ == 1) {
    clusterBits_ = header[32];
    l2Bits_ = header[33];
    if (clusterBits_ < 9 || clusterBits_ > 16 || l2Bits_ < 6 || l2Bits_ > 13) {
      problem = "is a QCOW image whose cluster or table size is not valid";
      return false;
    }
    if (be64(header, 24) <= 1) {
      problem = "is a QCOW image whose disk size is not valid";
      return false;
    }
    // Version 1 stores no L1 count, so it follows from the disk size. With 12 cluster bits and 9
    // table bits one entry covers 2 MiB, and a disk of 3 MiB needs 2.
    l1Count_ = ceilShift(be64(header, 24), clusterBits_ + l2Bits_);
    if (backingSize > 1023 || backingOffset > kMaxOffset - backingSize) {
      problem = "is a QCOW image whose backing file name is too long";
      return false;
    }
  } else {
    clusterBits_ = be32(header, 20);
    if (clusterBits_ < 9 || clusterBits_ > 21) {
      problem = "is a QCOW image whose cluster size is not valid";
      return false;
    }
    // An L2 table fills exactly one cluster of 8-byte entries: 16 cluster bits give 13, or 8192
    // entries, so one L1 entry covers 512 MiB.
    l2Bits_ = clusterBits_ - 3;
    l1Count_ = be32(header, 36);
    headerLength = version_ == 2 ? 72 : be32(header, 100);
    // Autoclear bit 1 says the data lies raw in an external data file.
    constexpr std::uint64_t kRawDataFileBit = 2;
    if (headerLength > clusterSize() ||
        (version_ == 3 && (be32(header, 96) > 6 || (be64(header, 88) & kRawDataFileBit) != 0))) {
      problem = "is a QCOW image whose header is not valid";
      return false;
    }
    // The upper limit keeps the table size below free of overflow; the lower one ensures that the
    // last guest cluster still has an L1 entry.
    if (l1Count_ > kMaxL1Entries ||
        l1Count_ < ceilShift(be64(header, 24), clusterBits_ + l2Bits_)) {
      problem = "is a QCOW image whose cluster map does not cover its disk";
      return false;
    }
    // Widened before the shift, since a 32-bit cluster count shifted by up to 21 would lose its
    // high bits.
    const std::uint64_t refcountBytes = std::uint64_t{be32(header, 56)} << clusterBits_;
    const std::uint32_t snapshots = be32(header, 60);
    if (!validTable(l1Offset_, l1Count_ * 8, clusterSize()) || refcountBytes > kMaxRefcountTable ||
        !validTable(be64(header, 48), refcountBytes, clusterSize()) || snapshots > kMaxSnapshots ||
        !validTable(be64(header, 64), std::uint64_t{snapshots} * 40, clusterSize())) {
      problem = "is a QCOW image whose tables are not valid";
      return false;
    }
    // The first comparison must come first: it keeps clusterSize() - backingOffset from wrapping
    // around.
    if (backingOffset > clusterSize() ||
        (backingOffset != 0 &&
         backingSize > std::min<std::uint64_t>(1023, clusterSize() - backingOffset))) {
      problem = "is a QCOW image whose backing file name is not valid";
      return false;
    }
  }
  // Runs after the table checks, which have limited the snapshot count and the table's offset.
  // Version 1 has no such fields at these positions.
  if (version_ >= 2 && !snapshotsValid(*file_, be64(header, 64), be32(header, 60))) {
    problem = "is a QCOW image whose snapshot table is not valid";
    return false;
  }
  // The earlier table check allows offsets up to the largest file offset, so the real file size
  // still has to be applied.
  if (!rangeInside(l1Offset_, l1Count_ * 8, fileSize)) {
    problem = "is a QCOW image whose cluster map lies beyond the end of the file";
    return false;
  }
  if (backingOffset != 0 && backingSize != 0) {
    std::vector<std::uint8_t> name(backingSize);
    if (!file_->read(backingOffset, name)) {
      problem = "is a QCOW image whose backing file name cannot be read";
      return false;
    }
    backingName_.assign(name.begin(), name.end());
  }
  // Header extensions, up to the backing file's name or the first cluster's
  // end: only the backing file's format is used.
  if (version_ >= 2) {
    // The backing file's name may follow the extensions directly, so its offset ends them when
    // there is one.
    const std::uint64_t end = backingOffset != 0 ? backingOffset : clusterSize();
    std::uint64_t at = headerLength;
    std::array<std::uint8_t, 8> extension{};
    while (at + 8 <= end && file_->read(at, extension)) {
      const std::uint32_t type = be32(extension, 0);
      const std::uint32_t length = be32(extension, 4);
      if (type == 0) break;
      at += 8;
      // The loop condition keeps at within end, so the subtraction cannot wrap.
      if (length > end - at) {
        problem = "is a QCOW image whose header extension is too large";
        return false;
      }
      // A longer name is passed over like an extension of another type, and the format stays
      // empty.
      if (type == kBackingFormatExtension && length < 64) {
        std::vector<std::uint8_t> name(length);
        if (!file_->read(at, name)) break;
        backingFormat_.assign(name.begin(), name.end());
      }
      // Extension data is padded to 8 bytes: a length of 5 moves on by 8.
      at += (std::uint64_t{length} + 7) / 8 * 8;
    }
  }
  return true;
}

std::optional<std::uint64_t> QcowClusterMap::entryAt(std::uint64_t table, std::uint64_t index,
                                                     int which) {
  const auto slot = static_cast<std::size_t>(which);
  // The integer division picks the 512-byte piece holding the entry, counted from the table's
  // start. Index 100 lies at byte 800, so the piece starts at 512 and the entry sits at 288 in it.
  const std::uint64_t piece = table + index * 8 / 512 * 512;
  if (cachedPiece_[slot] != piece) {
    // Forgets the old piece before its buffer is overwritten, so that a failed read cannot leave
    // stale bytes that pass for a cached piece.
    cachedPiece_[slot] = ~std::uint64_t{0};
    // A table may end less than a piece before the file does.
    if (piece >= file_->size()) return std::nullopt;
    piece_[slot].fill(0);
    const std::uint64_t inside = std::min<std::uint64_t>(512, file_->size() - piece);
    if (!file_->read(piece, std::span(piece_[slot]).first(static_cast<std::size_t>(inside)))) {
      return std::nullopt;
    }
    cachedPiece_[slot] = piece;
  }
  return be64(piece_[slot], static_cast<std::size_t>(index * 8 % 512));
}

bool QcowClusterMap::read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (!rangeInside(offset, buffer.size(), size_)) return false;
  return forEachUnit(
      offset, buffer, clusterSize(),
      [this](std::uint64_t cluster, std::uint64_t inCluster, std::span<std::uint8_t> part) {
        return readCluster(cluster, inCluster, part);
      });
}

// Looks up one cluster, with L1 in cache slot 0 and L2 in slot 1 so that they do not evict each
// other. With 64 KiB clusters, guest offset 1049088 is cluster 16, byte 512 in it, found through
// L1 entry 0 and L2 entry 16.
bool QcowClusterMap::readCluster(std::uint64_t cluster, std::uint64_t inCluster,
                                 std::span<std::uint8_t> part) {
  const std::uint64_t guest = cluster << clusterBits_;
  const std::uint64_t l1Index = cluster >> l2Bits_;
  if (l1Index >= l1Count_) return false;
  std::optional<std::uint64_t> l1Entry = entryAt(l1Offset_, l1Index, 0);
  if (!l1Entry) return false;
  const std::uint64_t table = version_ == 1 ? *l1Entry : *l1Entry & kL1OffsetMask;
  if (table == 0) return readBacking(guest + inCluster, part);
  if (version_ > 1 && table % clusterSize() != 0) return false;
  std::optional<std::uint64_t> entry =
      entryAt(table, cluster & ((std::uint64_t{1} << l2Bits_) - 1), 1);
  if (!entry) return false;
  if (version_ == 1) {
    if ((*entry & kVersion1Compressed) != 0) return readCompressed(*entry, inCluster, part);
    if (*entry == 0) return readBacking(guest + inCluster, part);
    // The whole cluster must lie in the file, even if the wanted part does, so a cluster cut short
    // fails as a unit.
    if (*entry % 512 != 0 || !rangeInside(*entry, clusterSize(), file_->size())) return false;
    return file_->read(*entry + inCluster, part);
  }
  if ((*entry & kCompressedBit) != 0) return readCompressed(*entry, inCluster, part);
  const std::uint64_t host = *entry & kL2OffsetMask;
  // Checked ahead of the zero flag, because a cluster flagged as zeros can still carry a host
  // offset, and a misaligned one is refused.
  if (host % clusterSize() != 0) return false;
  if ((*entry & kZeroBit) != 0) {
    std::fill(part.begin(), part.end(), std::uint8_t{0});
    return true;
  }
  if (host == 0) return readBacking(guest + inCluster, part);
  if (!rangeInside(host, clusterSize(), file_->size())) return false;
  return file_->read(host + inCluster, part);
}

bool QcowClusterMap::readBacking(std::uint64_t offset, std::span<std::uint8_t> part) {
  // A backing disk may be smaller than this one; the zeros stay wherever it ends or where there is
  // none.
  std::fill(part.begin(), part.end(), std::uint8_t{0});
  if (!backing_ || offset >= backing_->size()) return true;
  const std::uint64_t inside = std::min<std::uint64_t>(part.size(), backing_->size() - offset);
  return backing_->read(offset, part.first(static_cast<std::size_t>(inside)));
}

bool QcowClusterMap::readCompressed(std::uint64_t entry, std::uint64_t inCluster,
                                    std::span<std::uint8_t> part) {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  if (version_ == 1) {
    // With 12 cluster bits the shift is 51: bits 0 to 50 are the offset, bits 51 to 62 the length
    // in bytes.
    const unsigned shift = 63 - clusterBits_;
    start = entry & ((std::uint64_t{1} << shift) - 1);
    length = (entry >> shift) & (clusterSize() - 1);
  } else {
    const unsigned shift = 62 - (clusterBits_ - 8);
    start = entry & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t sectors =
        ((entry >> shift) & ((std::uint64_t{1} << (clusterBits_ - 8)) - 1)) + 1;
    // The sector count includes the sector in which the data starts, so the bytes before the start
    // are taken off. Three sectors from offset 1000 give 1536 - 488 = 1048 bytes, ending at 2048.
    length = sectors * 512 - start % 512;
  }
  if (inflatedEntry_ != entry) {
    // Cleared before any step that can fail, since inflated_ may be overwritten in part and must
    // not be taken for the old cluster.
    inflatedEntry_.reset();
    // The stored length is counted in whole sectors: the last compressed
    // cluster may end inside its last sector, where the file ends.
    if (start >= file_->size() || length == 0) return false;
    // Starts as zeros, which stand in for the bytes that a file ending inside the last sector
    // lacks.
    std::vector<std::uint8_t> input(static_cast<std::size_t>(length));
    const std::uint64_t stored = std::min<std::uint64_t>(length, file_->size() - start);
    if (!file_->read(start, std::span(input).first(static_cast<std::size_t>(stored)))) return false;
    inflated_.resize(static_cast<std::size_t>(clusterSize()));
    if (!inflateWhole(input, inflated_)) return false;
    inflatedEntry_ = entry;
  }
  // Consecutive small reads in one cluster come straight here and inflate it once.
  std::copy_n(inflated_.begin() + static_cast<std::ptrdiff_t>(inCluster), part.size(),
              part.begin());
  return true;
}

}  // namespace kelmora::platform
