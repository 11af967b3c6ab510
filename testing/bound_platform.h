// Test helper (header only, for tests and fuzz targets that link the
// runtime): a platform bound to the runtime for a scope.
#pragma once

#include "platform/platform.h"
#include "runtime/runtime_platform.h"

namespace kelmora::testing {

// Binds the platform to the runtime for the guard's lifetime and binds the
// previous one again at its end, also when a failing assertion ends the test.
class BoundPlatform {
 public:
  explicit BoundPlatform(platform::Platform& bound) : previous_(runtime::bindPlatform(&bound)) {}
  ~BoundPlatform() { runtime::bindPlatform(previous_); }
  BoundPlatform(const BoundPlatform&) = delete;
  BoundPlatform& operator=(const BoundPlatform&) = delete;

 private:
  platform::Platform* previous_ = nullptr;
};

}  // namespace kelmora::testing
