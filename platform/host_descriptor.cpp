// SPDX-License-Identifier: GPL-3.0-or-later
// The owned host file descriptor.
#include "platform/host_descriptor.h"

#include <unistd.h>

namespace kelmora::platform {

HostDescriptor::~HostDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

HostDescriptor& HostDescriptor::operator=(HostDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

bool HostDescriptor::close() {
  if (fd_ < 0) return true;
  // release() empties the owner first, so the destructor cannot close the number again.
  return ::close(release()) == 0;
}

}  // namespace kelmora::platform
