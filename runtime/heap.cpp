// SPDX-License-Identifier: GPL-3.0-or-later
// Boundary-tag first-fit allocator over a fixed arena: the slow paths of
// allocate and release, which the header's inline quick paths fall back to.
#include "runtime/heap.h"

namespace kelmora::runtime {

Heap::Heap(std::size_t capacity)
    : capacity_(roundUp(capacity < kMinimumBlock ? kMinimumBlock : capacity)),
      arena_(new std::uint64_t[capacity_ / 8]) {
  setTags(0, static_cast<std::uint32_t>(capacity_), false);
  pushFree(0);
  quick_.fill(kNone);
}

void Heap::setTags(std::size_t offset, std::uint32_t size, bool used) {
  const std::uint32_t value = size | (used ? 1u : 0u);
  std::memcpy(bytes_() + offset, &value, kTagBytes);
  std::memcpy(bytes_() + offset + size - kTagBytes, &value, kTagBytes);
}

void Heap::unlink(std::size_t offset) {
  const std::size_t next = link(offset, 0);
  const std::size_t previous = link(offset, 1);
  if (previous == kNone) {
    freeList_ = next;
  } else {
    link(previous, 0) = next;
  }
  if (next != kNone) link(next, 1) = previous;
}

void Heap::pushFree(std::size_t offset) {
  link(offset, 0) = freeList_;
  link(offset, 1) = kNone;
  if (freeList_ != kNone) link(freeList_, 1) = offset;
  freeList_ = offset;
}

// When first fit finds nothing, the waiting blocks are merged back and it
// looks again, so that they never cause an allocation to fail.
std::uint8_t* Heap::allocateSlowly(std::size_t need) {
  std::uint8_t* block = allocateFirstFit(need);
  if (block == nullptr && mergeWaitingBlocks()) block = allocateFirstFit(need);
  return block;
}

std::uint8_t* Heap::allocateFirstFit(std::size_t need) {
  for (std::size_t offset = freeList_; offset != kNone; offset = link(offset, 0)) {
    const std::uint32_t size = tag(offset);
    if (size < need) continue;
    unlink(offset);
    if (size - need >= kMinimumBlock) {
      setTags(offset + need, static_cast<std::uint32_t>(size - need), false);
      pushFree(offset + need);
      setTags(offset, static_cast<std::uint32_t>(need), true);
    } else {
      setTags(offset, size, true);
    }
    inUse_ += tag(offset) & ~1u;
    ++blocks_;
    return bytes_() + offset + kHeaderBytes;
  }
  return nullptr;
}

// Frees a block that is tagged in use, merged with its free neighbours.
void Heap::mergeFree(std::size_t offset, std::uint32_t size) {
  const std::size_t next = offset + size;
  if (next < capacity_ && (tag(next) & 1u) == 0) {
    unlink(next);
    size += tag(next);
  }
  if (offset > 0) {
    const std::uint32_t previousTag = tag(offset - kTagBytes);
    if ((previousTag & 1u) == 0) {
      offset -= previousTag;
      unlink(offset);
      size += previousTag;
    }
  }
  setTags(offset, size, false);
  pushFree(offset);
}

// Frees every waiting small block; false when none was waiting.
bool Heap::mergeWaitingBlocks() {
  bool merged = false;
  for (std::size_t& head : quick_) {
    while (head != kNone) {
      const std::size_t offset = head;
      head = link(offset);
      mergeFree(offset, tag(offset) & ~1u);
      merged = true;
    }
  }
  return merged;
}

namespace heap_detail {

Heap* currentHeap = nullptr;

Heap& startProgramHeap() {
  static Heap programHeap(Heap::kProgramCapacity);
  currentHeap = &programHeap;
  return programHeap;
}

}  // namespace heap_detail

HeapScope::HeapScope(std::size_t capacity) : heap_(capacity), previous_(&runtimeHeap()) {
  heap_detail::currentHeap = &heap_;
}

HeapScope::~HeapScope() { heap_detail::currentHeap = previous_; }

}  // namespace kelmora::runtime
