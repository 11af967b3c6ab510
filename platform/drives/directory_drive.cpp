// SPDX-License-Identifier: GPL-3.0-or-later
// Host directories as drives. Each path component is looked up among the
// visible entries and opened relative to its parent with O_NOFOLLOW, so no
// name from a data file reaches the host as a path; a link is followed only to
// a target inside the drive, opened beneath the drive's root.
#include "platform/drives/directory_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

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

// The host names of an open directory, sorted, "." and ".." left out. The
// entries are read straight from the descriptor, from its start, which spares
// the stream's own descriptor and the checks it makes of it.
std::optional<std::vector<std::string>> readHostNames(int directoryFd) {
  if (lseek(directoryFd, 0, SEEK_SET) != 0) return std::nullopt;
  constexpr std::size_t kBlockBytes = 32 * 1024;
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  std::vector<std::string> names;
  for (;;) {
    const ssize_t got = getdents64(directoryFd, block.get(), kBlockBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      dirent64 entry{};
      std::memcpy(&entry, block.get() + at, offsetof(dirent64, d_name));
      const char* const name = block.get() + at + offsetof(dirent64, d_name);
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
      at += entry.d_reclen;
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Opens `relative` beneath the root: the kernel refuses any step of the
// resolution that leaves it, so a link changed after it was resolved cannot
// lead out either.
HostDescriptor openBeneath(int rootFd, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) {
    // A kernel before openat2: the relative path was free of links when resolved.
    return HostDescriptor(openat(rootFd, relative.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  }
  return HostDescriptor(static_cast<int>(fd));
}

// The target of the link `hostName` in the directory, as a path from the
// scope's root, when it resolves to something strictly inside the root;
// nullopt when it leaves the root, dangles or loops.
std::optional<std::string> linkTargetInside(int directoryFd, const std::string& hostName,
                                            LinkScope& scope) {
  if (!scope.rootPath) {
    const std::string root = "/proc/self/fd/" + std::to_string(scope.rootFd);
    char real[PATH_MAX];
    scope.rootPath = realpath(root.c_str(), real) != nullptr ? std::string(real) : "";
  }
  if (scope.rootPath->empty()) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(directoryFd) + "/" + hostName;
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) == nullptr) return std::nullopt;
  const std::string target = resolved;
  const std::string& root = *scope.rootPath;
  const std::string prefix = root == "/" ? root : root + "/";
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  return target.substr(prefix.size());
}

// The entry a host name shows as, from one stat that does not follow links;
// a link inside the scope shows as its target, from a stat of that.
std::optional<HostEntry> entryFor(int directoryFd, const std::string& hostName,
                                  const std::string& dosName, const HostIdentity& identity,
                                  LinkScope* scope) {
  struct stat status {};
  if (fstatat(directoryFd, hostName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  HostEntry host;
  host.hostName = hostName;
  if (S_ISLNK(status.st_mode)) {
    if (scope == nullptr) return std::nullopt;
    std::optional<std::string> inside = linkTargetInside(directoryFd, hostName, *scope);
    if (!inside) return std::nullopt;
    const HostDescriptor opened = openBeneath(scope->rootFd, *inside, O_PATH);
    if (!opened.valid() || fstat(opened.get(), &status) != 0) return std::nullopt;
    host.target = std::move(*inside);
  }
  DirectoryEntry& entry = host.entry;
  entry.name = dosName;
  if (S_ISDIR(status.st_mode)) {
    entry.attributes = attribute::kDirectory;
    host.device = status.st_dev;
    host.inode = status.st_ino;
  } else if (S_ISREG(status.st_mode)) {
    entry.attributes = attribute::kArchive;
    if (lacksWritePermission(status, identity)) entry.attributes |= attribute::kReadOnly;
    constexpr auto kLargest = std::numeric_limits<std::uint32_t>::max();
    entry.size = status.st_size > static_cast<off_t>(kLargest)
                     ? kLargest
                     : static_cast<std::uint32_t>(status.st_size);
  } else {
    return std::nullopt;  // devices, pipes and sockets stay invisible
  }
  const DosStamp stamp = dosStampForHostTime(status.st_mtime);
  entry.date = stamp.date;
  entry.time = stamp.time;
  return host;
}

// A host directory's identity: where its listing is kept.
struct DirectoryKey {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const DirectoryKey&) const = default;
};

// A directory as listed, with its subdirectories by DOS name, and the host
// names of each DOS name that more than one shows as.
struct HostListing {
  std::vector<HostEntry> entries;
  std::unordered_map<std::string, std::size_t> directories;
  std::unordered_map<std::string, std::vector<std::string>> folded;
};

class DirectoryDrive final : public Drive {
 public:
  DirectoryDrive(HostDescriptor root, DirectoryKey rootKey)
      : root_(std::move(root)), rootKey_(rootKey), scope_{root_.get(), std::nullopt} {}

  std::optional<std::vector<DirectoryEntry>> readDirectory(
      const std::vector<std::string>& path) override {
    const auto directory = walk(path);
    if (!directory) return std::nullopt;
    std::vector<DirectoryEntry> entries;
    entries.reserve(directory->entries.size());
    for (const HostEntry& e : directory->entries) entries.push_back(e.entry);
    return entries;
  }

  std::vector<std::string> foldedHostNames(const std::vector<std::string>& path,
                                           const std::string& name) override {
    const auto directory = walk(path);
    if (!directory) return {};
    const auto found = directory->folded.find(name);
    return found == directory->folded.end() ? std::vector<std::string>{} : found->second;
  }

 private:
  // The listing of the directory at `path`: each component is opened below
  // the last, never following a link; the listings come from the kept ones
  // when they are there.
  std::shared_ptr<const HostListing> walk(const std::vector<std::string>& path) {
    HostDescriptor opened;
    int current = root_.get();
    DirectoryKey key = rootKey_;
    for (const std::string& component : path) {
      const auto directory = listing(current, key);
      if (!directory) return nullptr;
      const auto found = directory->directories.find(component);
      if (found == directory->directories.end()) return nullptr;
      const HostEntry& child = directory->entries[found->second];
      HostDescriptor next =
          child.target.empty()
              ? HostDescriptor(openat(current, child.hostName.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
              : openBeneath(root_.get(), child.target, O_RDONLY | O_DIRECTORY);
      if (!next.valid()) return nullptr;
      opened = std::move(next);
      current = opened.get();
      key = DirectoryKey{child.device, child.inode};
    }
    return listing(current, key);
  }

  std::shared_ptr<const HostListing> listing(int directoryFd, const DirectoryKey& key) {
    if (auto kept = listings_.find(key)) return kept;
    auto entries = listHostDirectory(directoryFd, &scope_);
    if (!entries) return nullptr;
    auto read = std::make_shared<HostListing>();
    read->entries = std::move(*entries);
    for (std::size_t i = 0; i < read->entries.size(); ++i) {
      const DirectoryEntry& entry = read->entries[i].entry;
      if ((entry.attributes & attribute::kDirectory) != 0) read->directories.emplace(entry.name, i);
      const std::vector<std::string>& others = read->entries[i].alsoNamed;
      if (others.empty()) continue;
      std::vector<std::string>& names = read->folded[entry.name];
      names.push_back(read->entries[i].hostName);
      names.insert(names.end(), others.begin(), others.end());
    }
    listings_.keep(key, read, read->entries.size());
    return read;
  }

  HostDescriptor root_;
  DirectoryKey rootKey_;
  LinkScope scope_;
  ListingCache<DirectoryKey, HostListing> listings_;
};

}  // namespace

std::optional<std::vector<HostEntry>> listHostDirectory(int directoryFd, LinkScope* scope) {
  const auto names = readHostNames(directoryFd);
  if (!names) return std::nullopt;
  const HostIdentity& identity = HostIdentity::current();
  std::vector<HostEntry> entries;
  std::unordered_map<std::string, std::size_t> taken;  // DOS name to its entry
  for (const std::string& hostName : *names) {
    const std::optional<std::string> dosName = dosNameForHost(hostName);
    if (!dosName) continue;
    const auto first = taken.find(*dosName);
    // A later name for a DOS name already seen is noted when it would be
    // visible, so that the user can hear the entry has two names.
    if (first != taken.end()) {
      if (entryFor(directoryFd, hostName, *dosName, identity, scope)) {
        entries[first->second].alsoNamed.push_back(hostName);
      }
      continue;
    }
    std::optional<HostEntry> entry = entryFor(directoryFd, hostName, *dosName, identity, scope);
    if (!entry) continue;
    taken.emplace(*dosName, entries.size());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<std::string> findHostName(int directoryFd, const std::string& dosName) {
  // The names that show as a DOS name are its case variants, and the upper
  // case one, the DOS name itself, comes first in byte order: when it is
  // there, the directory need not be listed.
  struct stat status {};
  if (dosNameForHost(dosName) == dosName &&
      fstatat(directoryFd, dosName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return dosName;
  }
  const auto names = readHostNames(directoryFd);
  if (!names) return std::nullopt;
  for (const std::string& hostName : *names) {
    if (dosNameForHost(hostName) == dosName) return hostName;
  }
  return std::nullopt;
}

DriveOpening openDirectoryDrive(const std::string& path) {
  HostDescriptor root(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory that may be searched but not listed is still a drive, an
  // unreadable one: its listings fail, and DOS finds nothing on it.
  if (!root.valid() && errno == EACCES) {
    root = HostDescriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  struct stat status {};
  if (!root.valid() || fstat(root.get(), &status) != 0) {
    return DriveOpening{nullptr,
                        path + " cannot be opened as a directory: " + std::strerror(errno)};
  }
  return DriveOpening{
      std::make_unique<DirectoryDrive>(std::move(root), DirectoryKey{status.st_dev, status.st_ino}),
      ""};
}

}  // namespace kelmora::platform
