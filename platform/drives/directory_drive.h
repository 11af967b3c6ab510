// SPDX-License-Identifier: GPL-3.0-or-later
// A host directory as a read-only drive: its visible 8.3 entries with DOS
// attributes and packed stamps, never following a symbolic link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace kelmora::platform {

struct DosStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

// A host time as DOS packs it, in local time (TZ): seconds halved, times
// before 1980 clamped to 1 January 1980 00:00:00 and after 2107 to
// 31 December 2107 23:59:58.
DosStamp dosStampForHostTime(std::time_t time);

// The process's effective user and groups for permission tests. The program
// never changes them, so they are asked of the host once per run.
struct HostIdentity {
  uid_t user = 0;
  gid_t group = 0;
  std::vector<gid_t> groups;  // the supplementary groups; none taken for root
  static const HostIdentity& current();
};

// Whether a host file lacks write permission for this process, from its mode
// bits alone (owner, group or other class; for root, any write bit), so that
// root sees the same read-only files as everyone else.
bool lacksWritePermission(const struct stat& status, const HostIdentity& identity);
bool lacksWritePermission(const struct stat& status);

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

// Where symbolic links may lead: the drive's root directory, open, and its
// real path (no links in it), found from the open root when the first link is
// met, since most drives have none; empty when it cannot be found.
struct LinkScope {
  int rootFd = -1;
  std::optional<std::string> rootPath;
};

// The visible entries of an open host directory: regular files and
// directories with 8.3 names, sorted by host name, the first of names that
// differ only in case (the others noted in its alsoNamed); special files are
// left out. A symbolic link is seen as its target when `scope` is given and
// the target, resolved, lies inside the scope's root (`target` then holds
// its path from the root); a link that leads out of it, dangles or loops is
// left out, as every link is without a scope.
std::optional<std::vector<HostEntry>> listHostDirectory(int directoryFd,
                                                        LinkScope* scope = nullptr);

// The first host name (in byte order) in the directory that shows as the DOS
// name, whatever kind of entry it is; nullopt when there is none.
std::optional<std::string> findHostName(int directoryFd, const std::string& dosName);

// The host directory at `path` as a drive; fails with a reason. The drive
// reads each directory once and keeps it (see ListingCache).
DriveOpening openDirectoryDrive(const std::string& path);

}  // namespace kelmora::platform
