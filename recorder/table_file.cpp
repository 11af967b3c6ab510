// SPDX-License-Identifier: GPL-3.0-or-later
// The table's lock and the files written beside it: flock on TABLE.lock, and
// O_TMPFILE files linked as TABLE.new through /proc/self/fd, then renamed.
#include "recorder/table_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kelmora::recorder {

namespace {

// Reads errno as it stands, so it has to be called before anything else can change it.
std::string reason() { return std::strerror(errno); }

// Whether an O_TMPFILE open failed because the file system (or the kernel)
// has no unnamed files, rather than for want of rights or room.
bool unnamedFilesUnsupported(int error) {
  // EISDIR is what a kernel that does not know O_TMPFILE gives: it sees only a directory being
  // opened for writing.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

// The lock belongs to the open file, not to the name, so the kernel drops it when the descriptor
// closes, even if the process is killed. The lock file itself can stay behind without holding
// anyone up.
std::unique_ptr<TableLock> TableLock::take(const std::string& target, mode_t mode,
                                           std::string& error) {
  const std::string path = target + ".lock";
  // Never through a link, and never held up by a pipe put under the name.
  platform::HostDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode & 0666));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0) {
    error = "cannot lock " + target + " with " + path + ": " + reason();
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "cannot lock " + target + " with " + path + ": it is not a file";
    return nullptr;
  }
  // Without LOCK_NB this waits as long as another run holds the lock; a signal only restarts the
  // wait.
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error = "cannot lock " + target + " with " + path + ": " + reason();
    return nullptr;
  }
  return std::unique_ptr<TableLock>(new TableLock(std::move(file)));
}

std::string pendingName(const std::string& target) { return target + ".new"; }

// Tries an unnamed file first, which vanishes by itself if the process dies. With the named one,
// O_EXCL turns a leftover TABLE.new into an error, so it must be gone before this call.
std::unique_ptr<PendingFile> PendingFile::create(const std::string& target, bool unnamedRefused,
                                                 std::string& error) {
  const std::string directory = std::filesystem::path(target).parent_path().string();
  if (!unnamedRefused) {
    platform::HostDescriptor file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.valid())
      return std::unique_ptr<PendingFile>(new PendingFile(std::move(file), target, false));
    if (!unnamedFilesUnsupported(errno)) {
      error = "cannot create a file beside " + target + ": " + reason();
      return nullptr;
    }
  }
  const std::string named = pendingName(target);
  platform::HostDescriptor file(
      ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) {
    error = "cannot create a file beside " + target + ": " + reason();
    return nullptr;
  }
  return std::unique_ptr<PendingFile>(new PendingFile(std::move(file), target, true));
}

PendingFile::~PendingFile() {
  // After a successful rename named_ is false, so this removes only a file that never reached its
  // destination.
  if (named_) ::unlink(pendingName(target_).c_str());
}

std::string PendingFile::reopenPath() const {
  return "/proc/self/fd/" + std::to_string(file_.get());
}

// A write may take fewer bytes than asked: if 4 of 10 go out, the next pass sends 6 from offset 4.
bool PendingFile::write(const char* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::write(file_.get(), bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A zero return sets no errno, so one is supplied for the caller's message.
      if (got == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool PendingFile::finish(const struct stat& like, std::string& error) {
  // The owner is kept, or nothing is written: the table never changes hands.
  if (::fchown(file_.get(), like.st_uid, like.st_gid) != 0 &&
      (::geteuid() != like.st_uid || ::getegid() != like.st_gid)) {
    error = "cannot keep the owner of " + target_ + ": " + reason();
    return false;
  }
  // Comes after fchown, which can clear the set-user-ID and set-group-ID bits. The mask drops the
  // file type: 0100640 becomes 0640.
  if (::fchmod(file_.get(), like.st_mode & 07777) != 0) {
    error = "cannot keep the mode of " + target_ + ": " + reason();
    return false;
  }
  // The contents must reach the disk before a rename puts them under the final name.
  if (::fsync(file_.get()) != 0) {
    error = "cannot write beside " + target_ + ": " + reason();
    return false;
  }
  return true;
}

bool PendingFile::placeAs(const std::string& destination, const std::function<void()>& named) {
  const std::string pending = pendingName(target_);
  if (!named_) {
    // linkat cannot replace an existing name, hence the link to TABLE.new and then a rename.
    // AT_SYMLINK_FOLLOW is needed because the /proc entry is itself a symbolic link.
    if (::linkat(AT_FDCWD, reopenPath().c_str(), AT_FDCWD, pending.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      return false;
    }
    // Set before the rename, so that if it fails the destructor removes TABLE.new.
    named_ = true;
  }
  if (named) named();
  if (::rename(pending.c_str(), destination.c_str()) != 0) return false;
  named_ = false;
  return true;
}

}  // namespace kelmora::recorder
