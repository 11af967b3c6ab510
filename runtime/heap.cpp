// Boundary-tag first-fit allocator over a fixed arena.
//
// Every block starts and ends with a 32-bit tag: its size in bytes (a multiple
// of 8, tags included) with bit 0 set while it is in use. A free block keeps
// the offsets of its free-list neighbours in its first payload bytes; a
// waiting small block keeps the next of its size there and stays tagged in
// use, so that no neighbour merges with it until mergeQuickBlocks.
#include "runtime/heap.h"

#include <cstring>

namespace kelmora::runtime {

namespace {
constexpr std::size_t kNone = ~std::size_t{0};
constexpr std::size_t kTagBytes = 4;
constexpr std::size_t kMinimumBlock = 32;  // room for the free-list links

std::size_t roundUp(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

// The waiting list of a block size (a multiple of 8, at least kMinimumBlock);
// kQuickSizes and above for sizes that have none.
std::size_t quickSizeIndex(std::size_t blockSize) { return (blockSize - kMinimumBlock) / 8; }
}  // namespace

Heap::Heap(std::size_t capacity)
    : capacity_(roundUp(capacity < kMinimumBlock ? kMinimumBlock : capacity)),
      arena_(new std::uint64_t[capacity_ / 8]) {
  setTags(0, static_cast<std::uint32_t>(capacity_), false);
  freeList_ = kNone;
  pushFree(0);
  quick_.fill(kNone);
}

std::uint32_t Heap::tag(std::size_t offset) const {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes() + offset, kTagBytes);
  return value;
}

void Heap::setTags(std::size_t offset, std::uint32_t size, bool used) {
  const std::uint32_t value = size | (used ? 1u : 0u);
  std::memcpy(bytes() + offset, &value, kTagBytes);
  std::memcpy(bytes() + offset + size - kTagBytes, &value, kTagBytes);
}

// A free block's list links, and a waiting small block's, are its first
// payload words.
std::size_t& Heap::nextFree(std::size_t offset) {
  return reinterpret_cast<std::size_t*>(bytes() + offset + 8)[0];
}

std::size_t& Heap::previousFree(std::size_t offset) {
  return reinterpret_cast<std::size_t*>(bytes() + offset + 8)[1];
}

void Heap::unlink(std::size_t offset) {
  const std::size_t next = nextFree(offset);
  const std::size_t previous = previousFree(offset);
  if (previous == kNone) {
    freeList_ = next;
  } else {
    nextFree(previous) = next;
  }
  if (next != kNone) previousFree(next) = previous;
}

void Heap::pushFree(std::size_t offset) {
  nextFree(offset) = freeList_;
  previousFree(offset) = kNone;
  if (freeList_ != kNone) previousFree(freeList_) = offset;
  freeList_ = offset;
}

std::uint8_t* Heap::allocate(std::size_t bytes) {
  if (bytes > capacity_) return nullptr;
  // Header tag padded to 8 so the payload is 8-aligned, then the footer tag.
  std::size_t need = roundUp(8 + bytes + kTagBytes);
  if (need < kMinimumBlock) need = kMinimumBlock;
  const std::size_t quickIndex = quickSizeIndex(need);
  if (quickIndex < kQuickSizes && quick_[quickIndex] != kNone) {
    const std::size_t offset = quick_[quickIndex];
    quick_[quickIndex] = nextFree(offset);
    inUse_ += need;
    ++blocks_;
    return this->bytes() + offset + 8;
  }
  std::uint8_t* block = allocateFirstFit(need);
  if (block == nullptr && mergeQuickBlocks()) block = allocateFirstFit(need);
  return block;
}

std::uint8_t* Heap::allocateFirstFit(std::size_t need) {
  for (std::size_t offset = freeList_; offset != kNone; offset = nextFree(offset)) {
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
    return bytes() + offset + 8;
  }
  return nullptr;
}

void Heap::release(std::uint8_t* block) {
  if (block == nullptr) return;
  const std::size_t offset = static_cast<std::size_t>(block - bytes()) - 8;
  const std::uint32_t size = tag(offset) & ~1u;
  inUse_ -= size;
  --blocks_;
  const std::size_t quickIndex = quickSizeIndex(size);
  if (quickIndex < kQuickSizes) {
    nextFree(offset) = quick_[quickIndex];
    quick_[quickIndex] = offset;
    return;
  }
  mergeFree(offset, size);
}

// Frees a block that is tagged in use, merged with its free neighbours.
void Heap::mergeFree(std::size_t offset, std::uint32_t size) {
  const std::size_t next = offset + size;
  if (next < capacity_ && (tag(next) & 1u) == 0) {
    unlink(next);
    size += tag(next);
  }
  if (offset > 0) {
    std::uint32_t previousTag = 0;
    std::memcpy(&previousTag, bytes() + offset - kTagBytes, kTagBytes);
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
bool Heap::mergeQuickBlocks() {
  bool merged = false;
  for (std::size_t& head : quick_) {
    while (head != kNone) {
      const std::size_t offset = head;
      head = nextFree(offset);
      mergeFree(offset, tag(offset) & ~1u);
      merged = true;
    }
  }
  return merged;
}

namespace {
Heap* currentHeap = nullptr;
}  // namespace

Heap& runtimeHeap() {
  if (currentHeap == nullptr) {
    static Heap programHeap(Heap::kProgramCapacity);
    currentHeap = &programHeap;
  }
  return *currentHeap;
}

HeapScope::HeapScope(std::size_t capacity) : heap_(capacity) {
  previous_ = &runtimeHeap();
  currentHeap = &heap_;
}

HeapScope::~HeapScope() { currentHeap = previous_; }

}  // namespace kelmora::runtime
