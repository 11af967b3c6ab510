// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's binding of a platform: binding gives the console and DOS bound
// before, and the test support's guard binds them again however a test ends.
#include "runtime/runtime_platform.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "testing/bound_platform.h"
#include "testing/fake_platform.h"

namespace kelmora::runtime {
namespace {

using kelmora::testing::BoundPlatform;
using kelmora::testing::FakePlatform;

TEST(RuntimePlatform, BindingGivesThePlatformBoundBefore) {
  FakePlatform first;
  FakePlatform second;
  const PlatformBinding before = bindPlatform({&first, &first});
  const PlatformBinding replaced = bindPlatform({&second, &first});
  EXPECT_EQ(replaced.console, &first);
  EXPECT_EQ(replaced.dos, &first);
  EXPECT_EQ(&boundConsole(), &second);
  EXPECT_EQ(&boundDos(), &first);
  const PlatformBinding last = bindPlatform(before);
  EXPECT_EQ(last.console, &second);
  EXPECT_EQ(last.dos, &first);
}

// Binds the platform, then fails an assertion, which ends the function.
void bindAndFail(FakePlatform& inner) {
  const BoundPlatform bound(inner);
  ASSERT_EQ(&boundConsole(), &inner);
  ASSERT_EQ(&boundDos(), &inner);
  ASSERT_TRUE(false) << "a failing assertion";
}

TEST(RuntimePlatform, TheGuardBindsThePreviousPlatformAgainWhenAnAssertionFails) {
  static FakePlatform outer;
  static FakePlatform inner;
  const BoundPlatform bound(outer);
  EXPECT_FATAL_FAILURE(bindAndFail(inner), "a failing assertion");
  EXPECT_EQ(&boundConsole(), &outer);
  EXPECT_EQ(&boundDos(), &outer);
}

}  // namespace
}  // namespace kelmora::runtime
