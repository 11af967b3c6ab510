// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only, for tests and fuzz targets that link the
// runtime): a console and a DOS bound to the runtime for a scope.
#pragma once

#include <concepts>

#include "platform/console.h"
#include "platform/dos.h"
#include "runtime/runtime_platform.h"

namespace kelmora::testing {

// Binds the console and the DOS to the runtime for the guard's lifetime and
// binds the previous ones again at its end, also when a failing assertion
// ends the test.
class BoundPlatform {
 public:
  BoundPlatform(platform::Console& console, platform::Dos& dos)
      : previous_(runtime::bindPlatform({&console, &dos})) {}
  // One object that is both, such as the fake.
  template <typename Both>
  requires std::derived_from<Both, platform::Console> && std::derived_from<Both, platform::Dos>
  explicit BoundPlatform(Both& both) : BoundPlatform(both, both) {}
  ~BoundPlatform() { runtime::bindPlatform(previous_); }
  BoundPlatform(const BoundPlatform&) = delete;
  BoundPlatform& operator=(const BoundPlatform&) = delete;

 private:
  runtime::PlatformBinding previous_;
};

}  // namespace kelmora::testing
