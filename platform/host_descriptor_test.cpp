// SPDX-License-Identifier: GPL-3.0-or-later
// The owned descriptor: closed when it goes or is replaced, handed on by a
// move, given up by release, and a failed close reported.
#include "platform/host_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace kelmora::platform {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(HostDescriptor, ClosesWhenItGoesOrIsReplaced) {
  int first = -1;
  {
    HostDescriptor owner(openNull());
    first = owner.get();
    ASSERT_TRUE(owner.valid());
    ASSERT_TRUE(isOpen(first));
  }
  EXPECT_FALSE(isOpen(first));

  HostDescriptor owner(openNull());
  const int replaced = owner.get();
  owner = HostDescriptor(openNull());
  EXPECT_FALSE(isOpen(replaced)) << "the descriptor held before is closed";
  EXPECT_TRUE(isOpen(owner.get()));
}

TEST(HostDescriptor, MoveHandsOnAndReleaseGivesUp) {
  HostDescriptor from(openNull());
  const int fd = from.get();
  HostDescriptor to(std::move(from));
  EXPECT_FALSE(from.valid()) << "a move leaves none behind";
  EXPECT_EQ(to.get(), fd);
  const int released = to.release();
  EXPECT_FALSE(to.valid());
  EXPECT_TRUE(isOpen(released)) << "a released descriptor stays open";
  ::close(released);
}

TEST(HostDescriptor, CloseReportsTheHostsAnswer) {
  HostDescriptor owner(openNull());
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(owner.close()) << "closing nothing succeeds";
  // A number that names no open file: the host refuses to close it.
  HostDescriptor stale(openNull());
  ::close(stale.get());
  EXPECT_FALSE(stale.close());
}

}  // namespace
}  // namespace kelmora::platform
