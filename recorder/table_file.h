// SPDX-License-Identifier: GPL-3.0-or-later
// Writing beside a table safely: the lock that makes changes to one table take
// turns, and a file written unnamed in the table's directory (or as
// TABLE.new where the file system cannot) and renamed into its place, so
// that a run killed at any point leaves no copy behind.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/host_descriptor.h"

namespace kelmora::recorder {

// The exclusive lock of a table: an flock on the empty file TABLE.lock beside
// it, held while the lock lives. The file stays when the lock goes, so that
// every run locks the same file.
class TableLock {
 public:
  // Waits for the lock of the table at `target` (a path without links); the
  // lock file is made with the table's read and write bits (`mode`) when it
  // is not there. Null, with `error` set, when it cannot be opened or locked.
  static std::unique_ptr<TableLock> take(const std::string& target, mode_t mode,
                                         std::string& error);

 private:
  explicit TableLock(platform::HostDescriptor file) : file_(std::move(file)) {}
  platform::HostDescriptor file_;
};

// The name a new file beside the table has on its way into place, and that a
// killed run may leave; removed under the lock before a change begins.
std::string pendingName(const std::string& target);

// A file being written beside a table: unnamed (O_TMPFILE) in the table's
// directory, or TABLE.new itself where the file system refuses unnamed files
// (or `unnamedRefused` says so); TABLE.new is removed again unless the file
// reaches its place.
class PendingFile {
 public:
  static std::unique_ptr<PendingFile> create(const std::string& target, bool unnamedRefused,
                                             std::string& error);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return file_.get(); }
  // A path that opens this file again, for reading it back: /proc/self/fd/N.
  std::string reopenPath() const;
  // Appends the bytes; false, with errno set, when they cannot be written.
  bool write(const char* bytes, std::size_t count);
  // Gives the file the owner and mode of `like` and writes it to the disk.
  bool finish(const struct stat& like, std::string& error);
  // Names the file TABLE.new (through its /proc/self/fd path, which needs no
  // capability) unless it has that name, calls `named`, then renames it to
  // `destination`; false, with errno set, when either fails.
  bool placeAs(const std::string& destination, const std::function<void()>& named);

 private:
  PendingFile(platform::HostDescriptor file, std::string target, bool named)
      : file_(std::move(file)), target_(std::move(target)), named_(named) {}

  platform::HostDescriptor file_;
  std::string target_;  // the table the file is written beside
  bool named_ = false;  // the file is TABLE.new
};

}  // namespace kelmora::recorder
