// SPDX-License-Identifier: GPL-3.0-or-later
// Reading QCOW's two-level cluster map (version 1, and versions 2 and 3).
#include "platform/disk/formats/qcow_map.h"

#include <algorithm>
#include <array>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

namespace {

// The offset of a table or cluster with only the flag bits above it cleared
// (bit 63 in version 1, bits 62 and 63 in versions 2 and 3): libqcow reads
// from there, so the checks use it, reserved and low bits included.
std::uint64_t offsetIn(std::uint64_t entry, int version) {
  return version == 1 ? entry & 0x7fffffffffffffffull : entry & 0x3fffffffffffffffull;
}
constexpr std::uint64_t kMaxL1Entries = std::uint64_t{1} << 25;

}  // namespace

std::unique_ptr<QcowClusterMap> QcowClusterMap::read(std::unique_ptr<ByteSource> file,
                                                     std::string& problem) {
  std::array<std::uint8_t, 48> header{};
  if (!file->read(0, header)) {
    problem = "is a QCOW image whose header is cut short";
    return nullptr;
  }
  std::unique_ptr<QcowClusterMap> map(new QcowClusterMap());
  map->version_ = static_cast<int>(be32(header, 4));
  const std::uint64_t size = be64(header, 24);
  const std::uint64_t l1Offset = be64(header, 40);
  std::uint64_t l1Count = 0;
  if (map->version_ == 1) {
    map->clusterBits_ = header[32];
    map->l2Bits_ = header[33];
    if (map->clusterBits_ < 9 || map->clusterBits_ > 21 || map->l2Bits_ < 1 || map->l2Bits_ > 21) {
      problem = "is a QCOW image whose cluster or table size is not valid";
      return nullptr;
    }
    const unsigned shift = map->clusterBits_ + map->l2Bits_;
    l1Count = (size >> shift) + ((size & ((std::uint64_t{1} << shift) - 1)) != 0 ? 1 : 0);
  } else {
    map->clusterBits_ = be32(header, 20);
    if (map->clusterBits_ < 9 || map->clusterBits_ > 21) {
      problem = "is a QCOW image whose cluster size is not valid";
      return nullptr;
    }
    map->l2Bits_ = map->clusterBits_ - 3;
    l1Count = be32(header, 36);
    const unsigned shift = map->clusterBits_ + map->l2Bits_;
    if (l1Count < (size >> shift) + ((size & ((std::uint64_t{1} << shift) - 1)) != 0 ? 1 : 0)) {
      problem = "is a QCOW image whose cluster map does not cover its disk";
      return nullptr;
    }
  }
  if (l1Count > kMaxL1Entries || !rangeInside(l1Offset, l1Count * 8, file->size())) {
    problem = "is a QCOW image whose cluster map lies beyond the end of the file";
    return nullptr;
  }
  std::vector<std::uint8_t> l1Bytes(static_cast<std::size_t>(l1Count * 8));
  if (!file->read(l1Offset, l1Bytes)) {
    problem = "is a QCOW image whose cluster map cannot be read";
    return nullptr;
  }
  const std::uint64_t tableBytes = std::uint64_t{8} << map->l2Bits_;
  for (std::size_t i = 0; i < l1Count; ++i) {
    std::uint64_t entry = be64(l1Bytes, i * 8);
    std::uint64_t table = offsetIn(entry, map->version_);
    if (table != 0 && !rangeInside(table, tableBytes, file->size())) {
      problem =
          "is a QCOW image whose cluster map is damaged: a table lies beyond the end of the "
          "file";
      return nullptr;
    }
    map->l1_.push_back(table);
  }
  map->file_ = std::move(file);
  return map;
}

std::optional<std::uint64_t> QcowClusterMap::l2Entry(std::uint64_t tableOffset,
                                                     std::uint64_t index) {
  // One 512-byte piece of the table (64 entries) is kept: a check reads a
  // few clusters, and whole tables would cost more than the disk's data.
  const std::uint64_t piece = tableOffset + index * 8 / 512 * 512;
  if (cachedPiece_ != piece) {
    if (!file_->read(piece, piece_)) {
      cachedPiece_ = 0;
      return std::nullopt;
    }
    cachedPiece_ = piece;
  }
  return be64(piece_, static_cast<std::size_t>(index * 8 % 512));
}

ClusterPlace QcowClusterMap::place(std::uint64_t guestOffset) {
  const std::uint64_t l1Index = guestOffset >> (clusterBits_ + l2Bits_);
  if (l1Index >= l1_.size()) return ClusterPlace::kOutside;
  const std::uint64_t table = l1_[static_cast<std::size_t>(l1Index)];
  if (table == 0) return ClusterPlace::kUnallocated;
  const std::uint64_t l2Index = (guestOffset >> clusterBits_) & ((std::uint64_t{1} << l2Bits_) - 1);
  std::optional<std::uint64_t> entry = l2Entry(table, l2Index);
  if (!entry) return ClusterPlace::kOutside;
  const std::uint64_t fileSize = file_->size();
  // A compressed cluster's data starts inside the file; libqcow bounds its
  // length by the file. A plain cluster must lie wholly inside.
  const bool compressed = version_ == 1 ? (*entry >> 63) != 0 : ((*entry >> 62) & 1) != 0;
  if (compressed) {
    const unsigned offsetBits = version_ == 1 ? 63 - clusterBits_ : 62 - (clusterBits_ - 8);
    const std::uint64_t start = *entry & ((std::uint64_t{1} << offsetBits) - 1);
    return start < fileSize ? ClusterPlace::kInside : ClusterPlace::kOutside;
  }
  const std::uint64_t host = offsetIn(*entry, version_);
  if (host == 0) return ClusterPlace::kUnallocated;
  return rangeInside(host, clusterSize(), fileSize) ? ClusterPlace::kInside
                                                    : ClusterPlace::kOutside;
}

}  // namespace kelmora::platform

namespace kelmora::platform {

bool QcowClusterMap::readPlain(std::uint64_t guestOffset, std::span<std::uint8_t> part) {
  constexpr std::uint64_t kCopied = std::uint64_t{1} << 63;
  constexpr std::uint64_t kHostOffset = 0x00fffffffffffe00ull;
  if (version_ < 2) return false;
  const std::uint64_t l1Index = guestOffset >> (clusterBits_ + l2Bits_);
  if (l1Index >= l1_.size()) return false;
  const std::uint64_t table = l1_[static_cast<std::size_t>(l1Index)];
  const std::uint64_t l2Index = (guestOffset >> clusterBits_) & ((std::uint64_t{1} << l2Bits_) - 1);
  std::optional<std::uint64_t> entry =
      table == 0 ? std::optional<std::uint64_t>(0) : l2Entry(table, l2Index);
  if (!entry || (*entry & ~(kCopied | kHostOffset)) != 0) return false;
  const std::uint64_t host = *entry & kHostOffset;
  if (host == 0) {
    if (*entry != 0) return false;
    std::fill(part.begin(), part.end(), std::uint8_t{0});
    return true;
  }
  if (!rangeInside(host, clusterSize(), file_->size())) return false;
  return file_->read(host + (guestOffset & (clusterSize() - 1)), part);
}

}  // namespace kelmora::platform
