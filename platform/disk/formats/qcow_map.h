// SPDX-License-Identifier: GPL-3.0-or-later
// A QCOW file (version 1, 2 or 3) read through its own two-level cluster
// map, plain and zlib-compressed clusters, with the disk under it (a backing
// file) where it holds no cluster. The tables are read a piece at a time as
// reads need them, so memory stays small whatever the header claims.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// True when zlib, which inflates compressed clusters, can be used.
bool qcowInflateAvailable();

class QcowClusterMap : public ByteSource {
 public:
  // The disk of a file whose header qcowHeaderProblem accepted, after the
  // checks qemu makes when it opens one; `problem` says what is damaged when
  // there is none.
  static std::unique_ptr<QcowClusterMap> read(std::unique_ptr<ByteSource> file,
                                              std::string& problem);

  std::uint64_t size() const override { return size_; }
  // A cluster whose entry is damaged (unaligned, past the file's end, a
  // compressed cluster that does not inflate to a whole cluster) fails.
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

  // The backing file's stored name (empty for none) and the format its
  // header extension names (empty when it names none).
  const std::string& backingName() const { return backingName_; }
  const std::string& backingFormat() const { return backingFormat_; }
  // The disk read where this file holds no cluster; zeros past its end.
  void setBacking(std::unique_ptr<ByteSource> backing) { backing_ = std::move(backing); }
  std::uint64_t clusterSize() const { return std::uint64_t{1} << clusterBits_; }

 private:
  QcowClusterMap() = default;
  bool readHeader(std::string& problem);
  bool readCluster(std::uint64_t cluster, std::uint64_t inCluster, std::span<std::uint8_t> part);
  bool readBacking(std::uint64_t offset, std::span<std::uint8_t> part);
  bool readCompressed(std::uint64_t entry, std::uint64_t inCluster, std::span<std::uint8_t> part);
  // The entry at `index` of the table at `table`, read through a cached piece.
  std::optional<std::uint64_t> entryAt(std::uint64_t table, std::uint64_t index, int which);

  std::unique_ptr<ByteSource> file_;
  std::unique_ptr<ByteSource> backing_;
  int version_ = 2;
  unsigned clusterBits_ = 16;
  unsigned l2Bits_ = 13;
  std::uint64_t size_ = 0;
  std::uint64_t l1Offset_ = 0;
  std::uint64_t l1Count_ = 0;
  std::string backingName_;
  std::string backingFormat_;
  // One 512-byte piece of the L1 table and one of an L2 table.
  std::array<std::uint64_t, 2> cachedPiece_{~std::uint64_t{0}, ~std::uint64_t{0}};
  std::array<std::array<std::uint8_t, 512>, 2> piece_{};
  // The last cluster inflated, and the L2 entry it was inflated from (any
  // value, all ones included, is an entry: none is set aside as "nothing").
  std::vector<std::uint8_t> inflated_;
  std::optional<std::uint64_t> inflatedEntry_;
};

}  // namespace kelmora::platform
