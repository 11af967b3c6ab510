// SPDX-License-Identifier: GPL-3.0-or-later
// Whole writes to a file descriptor that never raise SIGPIPE's default end and
// stop quietly once the reader has gone.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace kelmora::platform {

class FdOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}

  // Writes all of data unless the descriptor fails; after a failure nothing
  // more is written. False when the data did not all go out.
  bool write(std::string_view data);
  bool broken() const { return broken_; }
  // The errno of the failed write, 0 while none has failed.
  int failure() const { return failure_; }
  // A failure that is more than the reader having gone (EPIPE) or the
  // descriptor having been closed (EBADF): a full disk, an I/O error. The
  // user must hear of it.
  bool failedBadly() const { return broken_ && failure_ != EPIPE && failure_ != EBADF; }
  int fd() const { return fd_; }

  // Broken pipes come back as EPIPE rather than ending the process.
  static void ignoreBrokenPipes();

 private:
  int fd_ = -1;
  bool broken_ = false;
  int failure_ = 0;
};

// write(2) until done or failed; usable from a signal handler.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace kelmora::platform
