// SPDX-License-Identifier: GPL-3.0-or-later
// The cluster map of a QCOW file (its L1 and L2 tables), read here so that a
// cluster libqcow would read past the end of a truncated file is caught
// first: libqcow copies a whole cluster from a short final one, reading past
// its own buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

enum class ClusterPlace {
  kUnallocated,  // not in this file: its backing file or zeros
  kInside,       // held by this file, wholly inside it
  kOutside,      // the map points past the file's end, or cannot be read
};

class QcowClusterMap {
 public:
  // The map of a file whose header qcowHeaderProblem accepted; `problem`
  // says what is damaged when there is no map.
  static std::unique_ptr<QcowClusterMap> read(std::unique_ptr<ByteSource> file,
                                              std::string& problem);

  ClusterPlace place(std::uint64_t guestOffset);

  // Reads a part of one cluster of a version 2 or 3 file whose cluster is
  // stored plainly (uncompressed, no flags but "copied", wholly inside the
  // file), or unallocated (zeros); false for anything else, which is left to
  // libqcow, and when the read fails.
  bool readPlain(std::uint64_t guestOffset, std::span<std::uint8_t> part);
  std::uint64_t clusterSize() const { return std::uint64_t{1} << clusterBits_; }

 private:
  QcowClusterMap() = default;
  std::optional<std::uint64_t> l2Entry(std::uint64_t tableOffset, std::uint64_t index);

  std::unique_ptr<ByteSource> file_;
  int version_ = 2;
  unsigned clusterBits_ = 16;
  unsigned l2Bits_ = 13;
  std::vector<std::uint64_t> l1_;
  std::uint64_t cachedPiece_ = 0;  // the file offset of `piece_`, 0 for none
  std::array<std::uint8_t, 512> piece_{};
};

}  // namespace kelmora::platform
