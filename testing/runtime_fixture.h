// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only, for tests that link the runtime): a fresh heap
// and a fake platform bound to the runtime for one test, and the text
// helpers of runtime tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "runtime/heap.h"
#include "runtime/text_value.h"
#include "testing/bound_platform.h"
#include "testing/fake_platform.h"

namespace kelmora::testing {

// The runtime tests' fixture: a heap of its own (64 KiB unless a test asks
// for another size) and `fake` bound. The members end in reverse order, so
// the platform is unbound before the fake and the heap go.
class RuntimeTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kTestHeap = 64 * 1024;
  explicit RuntimeTest(std::size_t heapCapacity = kTestHeap) : heap(heapCapacity) {}

  runtime::HeapScope heap;
  FakePlatform fake;
  BoundPlatform fakeBinding{fake};
};

// Makes a new temporary text that holds the characters.
inline runtime::TextValue temporary(const std::string& text) {
  runtime::TextValue value = runtime::textNew(text.size());
  std::memcpy(value.mutableChars(), text.data(), text.size());
  return value;
}

// Gives the text's characters and releases the text when it is a temporary.
inline std::string take(runtime::TextValue text) {
  std::string characters(text.view());
  EXPECT_EQ(text.chars()[text.length()], '\0') << "terminator";
  runtime::textRelease(text);
  return characters;
}

}  // namespace kelmora::testing
