// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime heap: one fixed-size arena from which every text block and file
// buffer is taken, so memory use is bounded whatever the data file holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kelmora::runtime {

// First-fit allocator with boundary tags. Freed blocks merge with free
// neighbours, so a long run of allocations and releases of any sizes cannot
// fragment the arena into failure while the live total fits. Small blocks
// are the exception until they are needed: a released small block waits on a
// list of its own size for the next allocation of that size (texts are
// taken and released in pairs of one size all the time), and all waiting
// blocks are merged back as soon as an allocation finds nothing else.
//
// Every block starts and ends with a 32-bit tag: its size in bytes (a multiple
// of 8, tags included) with bit 0 set while it is in use. A free block keeps
// the offsets of its free-list neighbours in its first payload bytes; a
// waiting small block keeps the next of its size there and stays tagged in
// use, so that no neighbour merges with it until it is merged back.
class Heap {
 public:
  // The program's heap. Nine text fields of the largest legal length, the
  // one being read and its extension, and the file buffer fit with room left.
  static constexpr std::size_t kProgramCapacity = 512 * 1024;

  explicit Heap(std::size_t capacity);
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // nullptr when no free block is large enough. Inline for a waiting block of
  // the size, which serves nearly every text.
  std::uint8_t* allocate(std::size_t bytes) {
    if (bytes > capacity_) return nullptr;
    const std::size_t need = blockSize(bytes);
    const std::size_t index = quickIndex(need);
    if (index >= kQuickSizes || quick_[index] == kNone) return allocateSlowly(need);
    const std::size_t offset = quick_[index];
    quick_[index] = link(offset);
    inUse_ += need;
    ++blocks_;
    return bytes_() + offset + kHeaderBytes;
  }
  // Inline for a small block, which waits for the next of its size.
  void release(std::uint8_t* block) {
    if (block == nullptr) return;
    const std::size_t offset = static_cast<std::size_t>(block - bytes_()) - kHeaderBytes;
    const std::uint32_t size = tag(offset) & ~1u;
    inUse_ -= size;
    --blocks_;
    const std::size_t index = quickIndex(size);
    if (index >= kQuickSizes) return mergeFree(offset, size);
    link(offset) = quick_[index];
    quick_[index] = offset;
  }

  // Whether a block in use can stand for a new one of the bytes: it is of the
  // very size that allocation takes, and one of that size waits, so the
  // allocation could not fail. Keeping it in place of allocating and
  // releasing leaves the heap as they would, but for which of two like
  // blocks is in use.
  bool canStandFor(const std::uint8_t* block, std::size_t bytes) const {
    if (bytes > capacity_) return false;
    const std::size_t need = blockSize(bytes);
    const std::size_t index = quickIndex(need);
    const auto offset = static_cast<std::size_t>(block - bytes_()) - kHeaderBytes;
    return index < kQuickSizes && quick_[index] != kNone && (tag(offset) & ~1u) == need;
  }

  std::size_t capacity() const { return capacity_; }
  std::size_t bytesInUse() const { return inUse_; }
  std::size_t blocksInUse() const { return blocks_; }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::size_t kTagBytes = 4;
  // The header tag padded to 8, so that payloads are 8-aligned.
  static constexpr std::size_t kHeaderBytes = 8;
  static constexpr std::size_t kMinimumBlock = 32;  // room for the free-list links
  // Block sizes that wait on a list of their own: 32 to 536 bytes.
  static constexpr std::size_t kQuickSizes = 64;

  static std::size_t roundUp(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }
  // The block that holds a payload of the bytes: header, payload, footer tag.
  static std::size_t blockSize(std::size_t bytes) {
    const std::size_t need = roundUp(kHeaderBytes + bytes + kTagBytes);
    return need < kMinimumBlock ? kMinimumBlock : need;
  }
  // The waiting list of a block size; kQuickSizes and above for none.
  static std::size_t quickIndex(std::size_t size) { return (size - kMinimumBlock) / 8; }

  std::uint8_t* bytes_() const { return reinterpret_cast<std::uint8_t*>(arena_.get()); }
  std::uint32_t tag(std::size_t offset) const {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_() + offset, kTagBytes);
    return value;
  }
  // A block's first payload words: next and previous free block, or for a
  // waiting block the next of its size.
  std::size_t& link(std::size_t offset, int which = 0) {
    return reinterpret_cast<std::size_t*>(bytes_() + offset + kHeaderBytes)[which];
  }
  void setTags(std::size_t offset, std::uint32_t size, bool used);
  void unlink(std::size_t offset);
  void pushFree(std::size_t offset);
  std::uint8_t* allocateSlowly(std::size_t need);
  std::uint8_t* allocateFirstFit(std::size_t need);
  void mergeFree(std::size_t offset, std::uint32_t size);
  bool mergeWaitingBlocks();

  std::size_t capacity_ = 0;
  // Apart from inUse_: side by side, the compiler joins their updates in
  // release into one wide load, which stalls on the two narrow stores of the
  // allocate just before.
  std::size_t blocks_ = 0;
  std::unique_ptr<std::uint64_t[]> arena_;
  std::size_t freeList_ = kNone;  // offset of the first free block
  // Heads of the waiting small blocks by size (still tagged in use).
  std::array<std::size_t, kQuickSizes> quick_{};
  std::size_t inUse_ = 0;
};

namespace heap_detail {
// The runtime's heap: null until the program's heap is first asked for, then
// it or the heap of the innermost HeapScope.
extern Heap* currentHeap;
Heap& startProgramHeap();
}  // namespace heap_detail

// The heap the runtime allocates from.
inline Heap& runtimeHeap() {
  Heap* const current = heap_detail::currentHeap;
  return current != nullptr ? *current : heap_detail::startProgramHeap();
}

// Makes a heap the runtime's for the lifetime of the scope (tests use a small
// one to reach "OM").
class HeapScope {
 public:
  explicit HeapScope(std::size_t capacity);
  ~HeapScope();
  HeapScope(const HeapScope&) = delete;
  HeapScope& operator=(const HeapScope&) = delete;
  Heap& heap() { return heap_; }

 private:
  Heap heap_;
  Heap* previous_ = nullptr;
};

}  // namespace kelmora::runtime
