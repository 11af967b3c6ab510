// The runtime's binding of a platform: binding gives the one bound before,
// and the test support's guard binds that one again however a test ends.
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
  platform::Platform* const before = bindPlatform(&first);
  EXPECT_EQ(bindPlatform(&second), &first);
  EXPECT_EQ(&boundPlatform(), &second);
  EXPECT_EQ(bindPlatform(before), &second);
}

// Binds the platform, then fails an assertion, which ends the function.
void bindAndFail(platform::Platform& inner) {
  const BoundPlatform bound(inner);
  ASSERT_EQ(&boundPlatform(), &inner);
  ASSERT_TRUE(false) << "a failing assertion";
}

TEST(RuntimePlatform, TheGuardBindsThePreviousPlatformAgainWhenAnAssertionFails) {
  static FakePlatform outer;
  static FakePlatform inner;
  const BoundPlatform bound(outer);
  EXPECT_FATAL_FAILURE(bindAndFail(inner), "a failing assertion");
  EXPECT_EQ(&boundPlatform(), &outer);
}

}  // namespace
}  // namespace kelmora::runtime
