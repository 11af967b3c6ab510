// SPDX-License-Identifier: GPL-3.0-or-later
// A host directory's listing for a directory drive: the names in it that fit
// 8.3, read once and kept, and the entry each DOS name shows as, looked up
// (one stat, a link resolved inside the drive) only when a search reaches it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/disk/directory_entry.h"
#include "platform/dos_path.h"
#include "platform/host_descriptor.h"

namespace kelmora::platform {

// The stat of a name in an open directory that does not follow a link, as
// fstatat with AT_SYMLINK_NOFOLLOW does it (0 on success); tests count them.
using EntryStat = std::function<int(int directoryFd, const char* name, struct stat* status)>;

// fstatat(directoryFd, name, status, AT_SYMLINK_NOFOLLOW).
int statWithoutFollowing(int directoryFd, const char* name, struct stat* status);

// Where symbolic links may lead: the drive's root directory, open, and its
// real path (no links in it), found from the open root when the first link is
// met, since most drives have none; empty when it cannot be found.
struct LinkScope {
  int rootFd = -1;
  std::optional<std::string> rootPath;
};

// One visible entry of a host directory, the host name behind it and, for a
// directory, the host's identity of it (device and inode).
struct HostEntry {
  std::string hostName;
  DirectoryEntry entry;
  dev_t device = 0;
  ino_t inode = 0;
  std::string target;  // a followed link's target, from the drive's root; else empty
  // The later host names, in byte order, that show as the same DOS name and
  // would be visible but for this one.
  std::vector<std::string> alsoNamed;
};

// Opens `relative` beneath the root (O_CLOEXEC added): the kernel refuses any
// step of the resolution that leaves it, so a link changed after it was
// resolved cannot lead out either.
HostDescriptor openBeneath(int rootFd, const std::string& relative, int flags);

// What the entries of a listing are looked up with: the listed directory,
// open, the scope links may lead within (none: every link is invisible) and
// the stat.
struct EntryLookup {
  int directoryFd = -1;
  LinkScope* scope = nullptr;
  const EntryStat* stat = nullptr;
};

// Whether a search takes an entry it has reached (find first's attribute rule).
using EntryQualifies = std::function<bool(const DirectoryEntry&)>;

// The visible entries are regular files and directories with 8.3 names, in
// host name order, each the first visible one of the host names that differ
// only in case (the later visible ones noted in its alsoNamed); special files
// are left out. A symbolic link is seen as its target when the lookup has a
// scope and the target, resolved, lies inside the scope's root (`target` then
// holds its path from the root); a link that leads out of it, dangles or
// loops is left out.
class HostListing {
 public:
  // The 8.3 names of the open directory, read from its start; nullopt when
  // it cannot be read.
  static std::optional<HostListing> read(int directoryFd);

  // The names kept, visible or not.
  std::size_t nameCount() const { return names_.size(); }

  // The first host name in byte order that shows as the DOS name, whatever
  // kind of entry it is (no stat is made); nullopt when there is none.
  std::optional<std::string> firstHostName(std::string_view dosName) const;

  // The entry the DOS name shows as; null when none of its host names is
  // visible.
  const HostEntry* find(std::string_view dosName, const EntryLookup& lookup);

  // The first entry in host name order whose name matches the pattern and
  // that `qualifies`; null when there is none.
  const HostEntry* findFirst(const PackedName& pattern, const EntryQualifies& qualifies,
                             const EntryLookup& lookup);

  // Every visible entry, in host name order.
  std::vector<const HostEntry*> entries(const EntryLookup& lookup);

 private:
  // A host name that fits 8.3 (at most 12 bytes) and the DOS name it shows
  // as, its upper case form.
  struct Name {
    std::array<char, 12> host{};
    std::array<char, 12> dos{};
    std::uint8_t length = 0;
    std::string_view hostView() const { return {host.data(), length}; }
    std::string_view dosView() const { return {dos.data(), length}; }
  };
  // What the host names of one DOS name show as, once looked up.
  struct Resolved {
    std::optional<HostEntry> entry;
    std::size_t shown = 0;  // the name, of names_, that the entry is
  };

  // The first of the names of the DOS name, or the end.
  std::vector<Name>::const_iterator firstNamed(std::string_view dosName) const;
  // The first of the names of the DOS name at `index`.
  std::size_t groupStart(std::size_t index) const;
  const Resolved& resolve(std::size_t start, const EntryLookup& lookup);
  // Hands `visit` each visible entry whose name matches, in host name order,
  // until it returns false.
  void visitInHostOrder(const PackedName& pattern, const EntryLookup& lookup,
                        const std::function<bool(const HostEntry&)>& visit);

  std::vector<Name> names_;                             // by DOS name, then host name
  std::vector<std::uint32_t> byHost_;                   // names_ in host name order, when needed
  std::unordered_map<std::size_t, Resolved> resolved_;  // by the group's first name
};

}  // namespace kelmora::platform
