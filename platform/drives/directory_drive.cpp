// SPDX-License-Identifier: GPL-3.0-or-later
// Host directories as drives. Each path component is looked up among the
// visible entries and opened relative to its parent with O_NOFOLLOW, so no
// name from a data file reaches the host as a path; a link is followed only to
// a target inside the drive, opened beneath the drive's root.
#include "platform/drives/directory_drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/disk/listing_cache.h"
#include "platform/dos_path.h"
#include "platform/host_descriptor.h"
#include "platform/platform_types.h"

namespace kelmora::platform {

DosStamp dosStampForHostTime(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr || local.tm_year + 1900 < 1980) {
    return DosStamp{(1 << 5) | 1, 0};
  }
  if (local.tm_year + 1900 > 2107) {
    return DosStamp{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
  }
  DosStamp stamp;
  stamp.date = static_cast<std::uint16_t>(((local.tm_year + 1900 - 1980) << 9) |
                                          ((local.tm_mon + 1) << 5) | local.tm_mday);
  stamp.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                          (std::min(local.tm_sec, 59) / 2));
  return stamp;
}

const HostIdentity& HostIdentity::current() {
  static const HostIdentity identity = [] {
    HostIdentity taken;
    taken.user = geteuid();
    taken.group = getegid();
    // The superuser's rights never depend on its groups: they are not asked for.
    const int count = taken.user == 0 ? 0 : getgroups(0, nullptr);
    if (count > 0) {
      taken.groups.resize(static_cast<std::size_t>(count));
      const int got = getgroups(count, taken.groups.data());
      taken.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return taken;
  }();
  return identity;
}

bool lacksWritePermission(const struct stat& status, const HostIdentity& identity) {
  if (identity.user == 0) return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (status.st_uid == identity.user) return (status.st_mode & S_IWUSR) == 0;
  const bool inGroup = status.st_gid == identity.group ||
                       std::find(identity.groups.begin(), identity.groups.end(), status.st_gid) !=
                           identity.groups.end();
  if (inGroup) return (status.st_mode & S_IWGRP) == 0;
  return (status.st_mode & S_IWOTH) == 0;
}

bool lacksWritePermission(const struct stat& status) {
  return lacksWritePermission(status, HostIdentity::current());
}

namespace {

// A host directory's identity: where its listing is kept.
struct DirectoryKey {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const DirectoryKey&) const = default;
};

class DirectoryDrive final : public HostDirectoryDrive {
 public:
  DirectoryDrive(HostDescriptor root, DirectoryKey rootKey, EntryStat stat)
      : root_(std::move(root)),
        rootKey_(rootKey),
        scope_{root_.get(), std::nullopt},
        stat_(std::move(stat)) {}

  std::optional<std::vector<DirectoryEntry>> readDirectory(
      const std::vector<std::string>& path) override {
    Walked directory = walk(path);
    if (!directory.listing) return std::nullopt;
    std::vector<DirectoryEntry> entries;
    for (const HostEntry* e : directory.listing->entries(directory.lookup)) {
      entries.push_back(e->entry);
    }
    return entries;
  }

  EntrySearch findFirst(const std::vector<std::string>& path, const PackedName& pattern,
                        std::uint16_t attributeMask) override {
    Walked directory = walk(path);
    if (!directory.listing) return {};
    const HostEntry* found = directory.listing->findFirst(
        pattern,
        [attributeMask](const DirectoryEntry& entry) {
          return attributesQualify(entry.attributes, attributeMask);
        },
        directory.lookup);
    if (found == nullptr) return EntrySearch{true, std::nullopt};
    return EntrySearch{true, found->entry};
  }

  std::vector<std::string> foldedHostNames(const std::vector<std::string>& path,
                                           const std::string& name) override {
    Walked directory = walk(path);
    if (!directory.listing) return {};
    const HostEntry* found = directory.listing->find(name, directory.lookup);
    if (found == nullptr || found->alsoNamed.empty()) return {};
    std::vector<std::string> names{found->hostName};
    names.insert(names.end(), found->alsoNamed.begin(), found->alsoNamed.end());
    return names;
  }

  HostDescriptor openFile(const std::vector<std::string>& path, const std::string& name) override {
    Walked directory = walk(path);
    if (!directory.listing) return {};
    const HostEntry* found = directory.listing->find(name, directory.lookup);
    if (found == nullptr || (found->entry.attributes & attribute::kDirectory) != 0) return {};
    // Non-blocking, so that a file swapped for a FIFO since the listing cannot
    // hold the open; only a regular file is kept.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    HostDescriptor file =
        found->target.empty()
            ? HostDescriptor(openat(directory.lookup.directoryFd, found->hostName.c_str(), flags))
            : openBeneath(root_.get(), found->target, flags);
    struct stat status {};
    if (!file.valid() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return file;
  }

  std::optional<std::pair<dev_t, ino_t>> directoryIdentity(
      const std::vector<std::string>& path) override {
    Walked directory = walk(path);
    if (!directory.listing) return std::nullopt;
    struct stat status {};
    if (fstat(directory.lookup.directoryFd, &status) != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
  }

 private:
  // A directory reached by a path: its listing, and the directory open for
  // looking its entries up (the drive's root, or `opened`).
  struct Walked {
    std::shared_ptr<HostListing> listing;
    HostDescriptor opened;
    EntryLookup lookup;
  };

  // The directory at `path`: each component is looked up in its parent's
  // listing and opened below it, never following a link but to a target
  // inside the drive; the listings come from the kept ones when they are there.
  Walked walk(const std::vector<std::string>& path) {
    Walked walked;
    walked.lookup = EntryLookup{root_.get(), &scope_, &stat_};
    DirectoryKey key = rootKey_;
    for (const std::string& component : path) {
      const std::shared_ptr<HostListing> directory = listing(walked.lookup.directoryFd, key);
      if (!directory) return {};
      const HostEntry* child = directory->find(component, walked.lookup);
      if (child == nullptr || (child->entry.attributes & attribute::kDirectory) == 0) return {};
      HostDescriptor next =
          child->target.empty()
              ? HostDescriptor(openat(walked.lookup.directoryFd, child->hostName.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
              : openBeneath(root_.get(), child->target, O_RDONLY | O_DIRECTORY);
      if (!next.valid()) return {};
      key = DirectoryKey{child->device, child->inode};
      walked.opened = std::move(next);
      walked.lookup.directoryFd = walked.opened.get();
    }
    walked.listing = listing(walked.lookup.directoryFd, key);
    return walked;
  }

  std::shared_ptr<HostListing> listing(int directoryFd, const DirectoryKey& key) {
    if (auto kept = listings_.find(key)) return kept;
    std::optional<HostListing> read = HostListing::read(directoryFd);
    if (!read) return nullptr;
    auto shared = std::make_shared<HostListing>(std::move(*read));
    listings_.keep(key, shared, shared->nameCount());
    return shared;
  }

  HostDescriptor root_;
  DirectoryKey rootKey_;
  LinkScope scope_;
  EntryStat stat_;
  // The listings change as their entries are looked up: each keeps the
  // entries found so far.
  ListingCache<DirectoryKey, HostListing> listings_;
};

}  // namespace

std::optional<std::string> findHostName(int directoryFd, const std::string& dosName) {
  // The names that show as a DOS name are its case variants, and the upper
  // case one, the DOS name itself, comes first in byte order: when it is
  // there, the directory need not be listed.
  struct stat status {};
  if (dosNameForHost(dosName) == dosName &&
      fstatat(directoryFd, dosName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return dosName;
  }
  const std::optional<HostListing> listing = HostListing::read(directoryFd);
  if (!listing) return std::nullopt;
  return listing->firstHostName(dosName);
}

DriveOpening openDirectoryDrive(const std::string& path) {
  return openDirectoryDrive(path, statWithoutFollowing);
}

namespace {

HostDirectoryOpening openHostDirectory(const std::string& path, EntryStat stat) {
  HostDescriptor root(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory that may be searched but not listed is still a drive, an
  // unreadable one: its listings fail, and DOS finds nothing on it.
  if (!root.valid() && errno == EACCES) {
    root = HostDescriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  struct stat status {};
  if (!root.valid() || fstat(root.get(), &status) != 0) {
    return {nullptr, path + " cannot be opened as a directory: " + std::strerror(errno)};
  }
  return {std::make_unique<DirectoryDrive>(
              std::move(root), DirectoryKey{status.st_dev, status.st_ino}, std::move(stat)),
          ""};
}

}  // namespace

HostDirectoryOpening openHostDirectory(const std::string& path) {
  return openHostDirectory(path, statWithoutFollowing);
}

DriveOpening openDirectoryDrive(const std::string& path, EntryStat stat) {
  HostDirectoryOpening opening = openHostDirectory(path, std::move(stat));
  return DriveOpening{std::move(opening.drive), opening.error};
}

}  // namespace kelmora::platform
