// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: the most bytes the program held on the heap at one time while
// a watch was running, counted by the program's own operator new and delete
// (linked into a test program that uses the watch), so a test can bound what
// a piece of code allocates.
#pragma once

#include <cstdint>

namespace kelmora::testing {

class HeapPeak {
 public:
  // Starts counting from what is held now.
  HeapPeak();
  // The most held above the start since then, in bytes.
  std::uint64_t bytes() const;

 private:
  std::uint64_t start_ = 0;
};

}  // namespace kelmora::testing
