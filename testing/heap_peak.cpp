// SPDX-License-Identifier: GPL-3.0-or-later
// The counting operator new and delete behind HeapPeak: every allocation's
// usable size is added to what is held and taken off when it is freed.
#include "testing/heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Replaces the program's global operator new and delete so that each block they hand out is
// counted by its usable size, and gives HeapPeak its readings. Allocations pass through counted(),
// which raises the held total and then the peak; frees pass through release(), which lowers only
// the held total. Both totals are atomic and shared by all threads and all watches. Memory taken
// by calling malloc directly is not counted.
std::atomic<std::uint64_t> held{0};
std::atomic<std::uint64_t> peak{0};

void* counted(void* pointer) {
  if (pointer == nullptr) return nullptr;
  // The atomic += yields the new total, so this thread compares the peak with a sum that was
  // really reached.
  const std::uint64_t now = held += malloc_usable_size(pointer);
  std::uint64_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
  // has stored one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return pointer;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  // The size must be read before free, while the block is still valid; it matches what counted()
  // added.
  held -= malloc_usable_size(pointer);
  std::free(pointer);
}

void* allocate(std::size_t size) {
  // malloc(0) may return null, which would look like a failure here, so an empty request takes one
  // byte.
  void* pointer = counted(std::malloc(size == 0 ? 1 : size));
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment for aligned_alloc: size 100 at alignment 64 gives 163
  // / 64 * 64 = 128.
  const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
  void* pointer = counted(std::aligned_alloc(align, rounded));
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

}  // namespace

namespace kelmora::testing {

// Resets the shared peak, so watches must not overlap: a later one erases the high mark an earlier
// one relies on.
HeapPeak::HeapPeak() : start_(held.load()) { peak.store(start_); }

std::uint64_t HeapPeak::bytes() const {
  const std::uint64_t most = peak.load();
  // With 1000 bytes held at the start, a rise to 1500 and a fall to 1200 give 500.
  return most > start_ ? most - start_ : 0;
}

}  // namespace kelmora::testing

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Failure returns null here, as counted() passes null through without counting it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
// The size argument is ignored, since release() asks the allocator.
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
