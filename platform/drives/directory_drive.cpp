// Host directories as drives. Each path component is looked up among the
// visible entries and opened relative to its parent with O_NOFOLLOW, so no
// name from a data file reaches the host as a path and no link leads out.
#include "platform/drives/directory_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "platform/dos_path.h"
#include "platform/host_descriptor.h"
#include "platform/platform.h"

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

bool lacksWritePermission(const struct stat& status) {
  const uid_t user = geteuid();
  if (user == 0) return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (status.st_uid == user) return (status.st_mode & S_IWUSR) == 0;
  bool inGroup = status.st_gid == getegid();
  if (!inGroup) {
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int got = count > 0 ? getgroups(count, groups.data()) : 0;
    for (int i = 0; i < got && !inGroup; ++i)
      inGroup = groups[static_cast<std::size_t>(i)] == status.st_gid;
  }
  if (inGroup) return (status.st_mode & S_IWGRP) == 0;
  return (status.st_mode & S_IWOTH) == 0;
}

namespace {

// The host names of an open directory, sorted, "." and ".." left out.
std::optional<std::vector<std::string>> readHostNames(int directoryFd) {
  HostDescriptor listing(openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return std::nullopt;
  DIR* directory = fdopendir(listing.get());
  if (directory == nullptr) return std::nullopt;
  listing.release();  // the directory stream owns it now
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<DirectoryEntry> entryFor(int directoryFd, const std::string& hostName,
                                       const std::string& dosName) {
  struct stat status {};
  if (fstatat(directoryFd, hostName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  DirectoryEntry entry;
  entry.name = dosName;
  if (S_ISDIR(status.st_mode)) {
    entry.attributes = attribute::kDirectory;
  } else if (S_ISREG(status.st_mode)) {
    entry.attributes = attribute::kArchive;
    if (lacksWritePermission(status)) entry.attributes |= attribute::kReadOnly;
    constexpr auto kLargest = std::numeric_limits<std::uint32_t>::max();
    entry.size = status.st_size > static_cast<off_t>(kLargest)
                     ? kLargest
                     : static_cast<std::uint32_t>(status.st_size);
  } else {
    return std::nullopt;  // symbolic links, devices, pipes and sockets stay invisible
  }
  const DosStamp stamp = dosStampForHostTime(status.st_mtime);
  entry.date = stamp.date;
  entry.time = stamp.time;
  return entry;
}

class DirectoryDrive final : public Drive {
 public:
  explicit DirectoryDrive(HostDescriptor root) : root_(std::move(root)) {}

  std::optional<std::vector<DirectoryEntry>> readDirectory(
      const std::vector<std::string>& path) override {
    HostDescriptor current(openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return std::nullopt;
    for (const std::string& component : path) {
      const auto listing = listHostDirectory(current.get());
      if (!listing) return std::nullopt;
      const auto found = std::find_if(listing->begin(), listing->end(), [&](const HostEntry& e) {
        return e.entry.name == component && (e.entry.attributes & attribute::kDirectory) != 0;
      });
      if (found == listing->end()) return std::nullopt;
      HostDescriptor next(openat(current.get(), found->hostName.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) return std::nullopt;
      current = std::move(next);
    }
    const auto listing = listHostDirectory(current.get());
    if (!listing) return std::nullopt;
    std::vector<DirectoryEntry> entries;
    entries.reserve(listing->size());
    for (const HostEntry& e : *listing) entries.push_back(e.entry);
    return entries;
  }

 private:
  HostDescriptor root_;
};

}  // namespace

std::optional<std::vector<HostEntry>> listHostDirectory(int directoryFd) {
  const auto names = readHostNames(directoryFd);
  if (!names) return std::nullopt;
  std::vector<HostEntry> entries;
  std::unordered_set<std::string> taken;
  for (const std::string& hostName : *names) {
    const std::optional<std::string> dosName = dosNameForHost(hostName);
    if (!dosName || taken.count(*dosName) != 0) continue;
    std::optional<DirectoryEntry> entry = entryFor(directoryFd, hostName, *dosName);
    if (!entry) continue;
    taken.insert(*dosName);
    entries.push_back(HostEntry{hostName, std::move(*entry)});
  }
  return entries;
}

std::optional<std::string> findHostName(int directoryFd, const std::string& dosName) {
  const auto names = readHostNames(directoryFd);
  if (!names) return std::nullopt;
  for (const std::string& hostName : *names) {
    if (dosNameForHost(hostName) == dosName) return hostName;
  }
  return std::nullopt;
}

DriveOpening openDirectoryDrive(const std::string& path) {
  HostDescriptor root(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    return DriveOpening{nullptr,
                        path + " cannot be opened as a directory: " + std::strerror(errno)};
  }
  return DriveOpening{std::make_unique<DirectoryDrive>(std::move(root)), ""};
}

}  // namespace kelmora::platform
