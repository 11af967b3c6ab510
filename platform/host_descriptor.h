// SPDX-License-Identifier: GPL-3.0-or-later
// The one owner of a host file descriptor: every host file of the platform
// (disk images, directories, the data file) is held by one, which closes it.
#pragma once

namespace kelmora::platform {

// An owned host file descriptor, closed when it goes; -1 holds none.
class HostDescriptor {
 public:
  HostDescriptor() = default;
  explicit HostDescriptor(int fd) : fd_(fd) {}
  ~HostDescriptor();
  HostDescriptor(HostDescriptor&& other) noexcept : fd_(other.release()) {}
  HostDescriptor& operator=(HostDescriptor&& other) noexcept;
  HostDescriptor(const HostDescriptor&) = delete;
  HostDescriptor& operator=(const HostDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when the host reports a failure.
  bool close();

 private:
  int fd_ = -1;
};

}  // namespace kelmora::platform
