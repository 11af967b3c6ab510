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
#include <utility>
#include <vector>

#include "platform/drives/drive.h"
#include "platform/drives/host_listing.h"
#include "platform/host_descriptor.h"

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

// The first host name (in byte order) in the directory that shows as the DOS
// name, whatever kind of entry it is; nullopt when there is none.
std::optional<std::string> findHostName(int directoryFd, const std::string& dosName);

// A directory drive that also opens its files, under the drive's own rules:
// each component looked up in its listing, links followed only inside.
class HostDirectoryDrive : public Drive {
 public:
  // The regular file `name` of the directory `path`, open read-only; an
  // invalid descriptor when there is no such file or it cannot be opened.
  virtual HostDescriptor openFile(const std::vector<std::string>& path,
                                  const std::string& name) = 0;
  // The host's identity (device, inode) of the directory `path`, so that a
  // walk can notice a directory met again through a link; nullopt when
  // there is no such directory.
  virtual std::optional<std::pair<dev_t, ino_t>> directoryIdentity(
      const std::vector<std::string>& path) = 0;
};

struct HostDirectoryOpening {
  std::unique_ptr<HostDirectoryDrive> drive;  // null when it cannot be opened
  std::string error;
};
HostDirectoryOpening openHostDirectory(const std::string& path);

// The host directory at `path` as a drive; fails with a reason. The drive
// reads each directory's names once and keeps them (see ListingCache), and
// stats an entry only when a search reaches it, with `stat`.
DriveOpening openDirectoryDrive(const std::string& path);
DriveOpening openDirectoryDrive(const std::string& path, EntryStat stat);

}  // namespace kelmora::platform
