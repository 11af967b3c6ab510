// SPDX-License-Identifier: GPL-3.0-or-later
// A directory drive's listings: the 8.3 names read straight from the
// directory, sorted so that the host names of one DOS name lie together, and
// each DOS name's entry stat'ed the first time a search reaches it.
#include "platform/drives/host_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/drives/directory_drive.h"
#include "platform/platform_types.h"

namespace kelmora::platform {

namespace {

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
std::optional<HostEntry> entryFor(std::string_view hostName, std::string_view dosName,
                                  const EntryLookup& lookup) {
  const std::string name(hostName);
  struct stat status {};
  if ((*lookup.stat)(lookup.directoryFd, name.c_str(), &status) != 0) return std::nullopt;
  HostEntry host;
  host.hostName = name;
  if (S_ISLNK(status.st_mode)) {
    if (lookup.scope == nullptr) return std::nullopt;
    std::optional<std::string> inside = linkTargetInside(lookup.directoryFd, name, *lookup.scope);
    if (!inside) return std::nullopt;
    const HostDescriptor opened = openBeneath(lookup.scope->rootFd, *inside, O_PATH);
    if (!opened.valid() || fstat(opened.get(), &status) != 0) return std::nullopt;
    host.target = std::move(*inside);
  }
  DirectoryEntry& entry = host.entry;
  entry.name.assign(dosName);
  if (S_ISDIR(status.st_mode)) {
    entry.attributes = attribute::kDirectory;
    host.device = status.st_dev;
    host.inode = status.st_ino;
  } else if (S_ISREG(status.st_mode)) {
    entry.attributes = attribute::kArchive;
    if (lacksWritePermission(status)) entry.attributes |= attribute::kReadOnly;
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

bool hasWildcard(const PackedName& pattern) {
  return std::find(pattern.begin(), pattern.end(), '?') != pattern.end();
}

}  // namespace

int statWithoutFollowing(int directoryFd, const char* name, struct stat* status) {
  return fstatat(directoryFd, name, status, AT_SYMLINK_NOFOLLOW);
}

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

std::optional<HostListing> HostListing::read(int directoryFd) {
  if (lseek(directoryFd, 0, SEEK_SET) != 0) return std::nullopt;
  // The entries are read straight from the descriptor, which spares the
  // stream's own descriptor and the checks it makes of it.
  constexpr std::size_t kBlockBytes = 32 * 1024;
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  HostListing listing;
  for (;;) {
    const ssize_t got = getdents64(directoryFd, block.get(), kBlockBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      dirent64 entry{};
      std::memcpy(&entry, block.get() + at, offsetof(dirent64, d_name));
      const std::string_view hostName(block.get() + at + offsetof(dirent64, d_name));
      at += entry.d_reclen;
      // "." and ".." do not fit 8.3 either.
      const std::optional<std::string> dosName = dosNameForHost(hostName);
      if (!dosName || hostName.size() > Name{}.host.size()) continue;
      Name& name = listing.names_.emplace_back();
      name.length = static_cast<std::uint8_t>(hostName.size());
      std::copy(hostName.begin(), hostName.end(), name.host.begin());
      std::copy(dosName->begin(), dosName->end(), name.dos.begin());
    }
  }
  std::sort(listing.names_.begin(), listing.names_.end(), [](const Name& a, const Name& b) {
    const int dos = a.dosView().compare(b.dosView());
    return dos != 0 ? dos < 0 : a.hostView() < b.hostView();
  });
  listing.names_.shrink_to_fit();
  return listing;
}

std::size_t HostListing::groupStart(std::size_t index) const {
  while (index > 0 && names_[index - 1].dosView() == names_[index].dosView()) --index;
  return index;
}

const HostListing::Resolved& HostListing::resolve(std::size_t start, const EntryLookup& lookup) {
  if (const auto kept = resolved_.find(start); kept != resolved_.end()) return kept->second;
  Resolved resolved;
  const std::string_view dosName = names_[start].dosView();
  for (std::size_t i = start; i < names_.size() && names_[i].dosView() == dosName; ++i) {
    if (resolved.entry) {
      // A later name is noted when it would be visible, so that the user can
      // hear the entry has two names.
      if (entryFor(names_[i].hostView(), dosName, lookup)) {
        resolved.entry->alsoNamed.emplace_back(names_[i].hostView());
      }
      continue;
    }
    resolved.entry = entryFor(names_[i].hostView(), dosName, lookup);
    resolved.shown = i;
  }
  return resolved_.emplace(start, std::move(resolved)).first->second;
}

std::vector<HostListing::Name>::const_iterator HostListing::firstNamed(
    std::string_view dosName) const {
  const auto first = std::lower_bound(
      names_.begin(), names_.end(), dosName,
      [](const Name& name, std::string_view wanted) { return name.dosView() < wanted; });
  return first != names_.end() && first->dosView() == dosName ? first : names_.end();
}

std::optional<std::string> HostListing::firstHostName(std::string_view dosName) const {
  const auto first = firstNamed(dosName);
  if (first == names_.end()) return std::nullopt;
  return std::string(first->hostView());
}

const HostEntry* HostListing::find(std::string_view dosName, const EntryLookup& lookup) {
  const auto first = firstNamed(dosName);
  if (first == names_.end()) return nullptr;
  const Resolved& resolved = resolve(static_cast<std::size_t>(first - names_.begin()), lookup);
  return resolved.entry ? &*resolved.entry : nullptr;
}

const HostEntry* HostListing::findFirst(const PackedName& pattern, const EntryQualifies& qualifies,
                                        const EntryLookup& lookup) {
  // A name without wildcards is looked up, not searched for: only its own
  // host names are stat'ed.
  if (!hasWildcard(pattern)) {
    const HostEntry* found = find(unpackDosName(pattern), lookup);
    return found != nullptr && qualifies(found->entry) ? found : nullptr;
  }
  const HostEntry* first = nullptr;
  visitInHostOrder(pattern, lookup, [&](const HostEntry& entry) {
    if (qualifies(entry.entry)) first = &entry;
    return first == nullptr;
  });
  return first;
}

std::vector<const HostEntry*> HostListing::entries(const EntryLookup& lookup) {
  PackedName everything{};
  everything.fill('?');
  std::vector<const HostEntry*> visible;
  visitInHostOrder(everything, lookup, [&visible](const HostEntry& entry) {
    visible.push_back(&entry);
    return true;
  });
  return visible;
}

void HostListing::visitInHostOrder(const PackedName& pattern, const EntryLookup& lookup,
                                   const std::function<bool(const HostEntry&)>& visit) {
  if (byHost_.size() != names_.size()) {
    byHost_.resize(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) byHost_[i] = static_cast<std::uint32_t>(i);
    std::sort(byHost_.begin(), byHost_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return names_[a].hostView() < names_[b].hostView();
    });
  }
  for (const std::uint32_t index : byHost_) {
    if (!matchesPattern(pattern, names_[index].dosView())) continue;
    const Resolved& resolved = resolve(groupStart(index), lookup);
    // Each entry stands where the host name it shows as stands.
    if (!resolved.entry || resolved.shown != index) continue;
    if (!visit(*resolved.entry)) return;
  }
}

}  // namespace kelmora::platform
