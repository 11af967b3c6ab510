// SPDX-License-Identifier: GPL-3.0-or-later
// The paths a collection run checks: those given, in order, each folder walked
// in sorted order with --recursive, the same file once, and with --shard only
// the paths of one part.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audit/options.h"

namespace kelmora::audit {

// A stable hash of the path's bytes (FNV-1a, 64 bits), the same on every machine.
std::uint64_t pathHash(const std::string& path);
// Whether the path, as given or walked, falls in the shard.
bool inShard(const std::string& path, const Shard& shard);

// One path to audit. `named` is true for a path given on the command line,
// false for one found by walking a folder.
struct SweepItem {
  std::string path;
  bool named = false;
  // Why the path could not be walked (a folder that cannot be read); empty for
  // a path to audit.
  std::string walkError;
};

struct SweepSettings {
  bool recursive = false;
  std::optional<Shard> shard;
};

// Hands out the paths one at a time, so that a walk over any number of files
// holds only the listing of the folders it is inside.
class Sweep {
 public:
  Sweep(std::vector<std::string> paths, SweepSettings settings);
  ~Sweep();
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  // The next path, nullopt at the end.
  std::optional<SweepItem> next();

 private:
  // A folder being walked: its entries' paths, sorted, and how far through.
  struct Level {
    std::vector<std::string> entries;
    std::size_t position = 0;
  };

  std::optional<SweepItem> nextCandidate();
  std::optional<SweepItem> nextWalked();

  std::vector<std::string> paths_;
  SweepSettings settings_;
  std::size_t nextPath_ = 0;
  std::vector<Level> levels_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace kelmora::audit
