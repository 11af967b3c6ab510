// SPDX-License-Identifier: GPL-3.0-or-later
// Writes to standard output (or a test's descriptor) that survive a closed
// reader.
#include "platform/terminal/fd_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kelmora::platform {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A write may take only part of the data, so the loop moves on by what was taken and tries the
    // rest.
    const ssize_t written = ::write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor is full: wait without a time limit until it takes data, then
      // write again.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool FdOutput::write(std::string_view data) {
  if (broken_) return false;
  if (!writeAll(fd_, data.data(), data.size())) {
    broken_ = true;
    // A write that returns 0 need not set errno, so EIO stands in for 0 and failure() is nonzero
    // once broken.
    failure_ = errno != 0 ? errno : EIO;
  }
  return !broken_;
}

void FdOutput::ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kelmora::platform
