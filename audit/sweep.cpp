// SPDX-License-Identifier: GPL-3.0-or-later
// The collection's walk: paths in the order given, folders in sorted order,
// links not followed, each file once, one shard's share.
#include "audit/sweep.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelmora::audit {

namespace {

std::string joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The folder's entries as paths, sorted by name's bytes; nullopt with errno
// set when it cannot be read.
std::optional<std::vector<std::string>> listFolder(const std::string& folder) {
  DIR* stream = opendir(folder.c_str());
  if (stream == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  }
  int failure = errno;
  closedir(stream);
  if (failure != 0) {
    errno = failure;
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    name = joined(folder, name);
  }
  return names;
}

}  // namespace

std::uint64_t pathHash(const std::string& path) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (char byte : path) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

bool inShard(const std::string& path, const Shard& shard) {
  return pathHash(path) % shard.count == shard.index - 1;
}

Sweep::Sweep(std::vector<std::string> paths, SweepSettings settings)
    : paths_(std::move(paths)), settings_(settings) {}

Sweep::~Sweep() = default;

std::optional<SweepItem> Sweep::next() {
  while (std::optional<SweepItem> item = nextCandidate()) {
    if (!settings_.shard || inShard(item->path, *settings_.shard)) {
      return item;
    }
  }
  return std::nullopt;
}

std::optional<SweepItem> Sweep::nextCandidate() {
  for (;;) {
    if (std::optional<SweepItem> walked = nextWalked()) {
      return walked;
    }
    if (nextPath_ == paths_.size()) {
      return std::nullopt;
    }
    const std::string& path = paths_[nextPath_++];
    // A named path is followed if a link. One that names nothing (or names a
    // partition or an archive's entry) is never a repeat: the audit says what
    // it is.
    struct stat status {};
    bool exists = stat(path.c_str(), &status) == 0;
    if (exists && !seen_.insert({status.st_dev, status.st_ino}).second) {
      continue;
    }
    bool folder = exists && S_ISDIR(status.st_mode);
    if (!(folder && settings_.recursive)) {
      return SweepItem{path, true, {}};
    }
    std::optional<std::vector<std::string>> entries = listFolder(path);
    if (!entries) {
      return SweepItem{path, true, std::strerror(errno)};
    }
    levels_.push_back(Level{std::move(*entries), 0});
  }
}

std::optional<SweepItem> Sweep::nextWalked() {
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.position == level.entries.size()) {
      levels_.pop_back();
      continue;
    }
    std::string path = std::move(level.entries[level.position++]);
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      continue;  // gone since the listing
    }
    if (S_ISDIR(status.st_mode)) {
      if (!seen_.insert({status.st_dev, status.st_ino}).second) {
        continue;
      }
      std::optional<std::vector<std::string>> entries = listFolder(path);
      if (!entries) {
        return SweepItem{path, false, std::strerror(errno)};
      }
      levels_.push_back(Level{std::move(*entries), 0});
      continue;
    }
    // Links, devices, pipes and sockets are not followed or opened by a walk.
    if (S_ISREG(status.st_mode) && seen_.insert({status.st_dev, status.st_ino}).second) {
      return SweepItem{path, false, {}};
    }
  }
  return std::nullopt;
}

}  // namespace kelmora::audit
