// The runtime heap: one fixed-size arena from which every text block and file
// buffer is taken, so memory use is bounded whatever the data file holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelmora::runtime {

// First-fit allocator with boundary tags. Freed blocks merge with free
// neighbours, so a long run of allocations and releases of any sizes cannot
// fragment the arena into failure while the live total fits. Small blocks
// are the exception until they are needed: a released small block waits on a
// list of its own size for the next allocation of that size (texts are
// taken and released in pairs of one size all the time), and all waiting
// blocks are merged back as soon as an allocation finds nothing else.
class Heap {
 public:
  // The program's heap. Nine text fields of the largest legal length, the
  // one being read and its extension, and the file buffer fit with room left.
  static constexpr std::size_t kProgramCapacity = 512 * 1024;

  explicit Heap(std::size_t capacity);
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // nullptr when no free block is large enough.
  std::uint8_t* allocate(std::size_t bytes);
  void release(std::uint8_t* block);

  std::size_t capacity() const { return capacity_; }
  std::size_t bytesInUse() const { return inUse_; }
  std::size_t blocksInUse() const { return blocks_; }

 private:
  // Block sizes that wait on a list of their own: 32 to 536 bytes.
  static constexpr std::size_t kQuickSizes = 64;

  std::uint8_t* bytes() const { return reinterpret_cast<std::uint8_t*>(arena_.get()); }
  std::uint32_t tag(std::size_t offset) const;
  void setTags(std::size_t offset, std::uint32_t size, bool used);
  std::size_t& nextFree(std::size_t offset);
  std::size_t& previousFree(std::size_t offset);
  void unlink(std::size_t offset);
  void pushFree(std::size_t offset);
  std::uint8_t* allocateFirstFit(std::size_t need);
  void mergeFree(std::size_t offset, std::uint32_t size);
  bool mergeQuickBlocks();

  std::size_t capacity_ = 0;
  std::unique_ptr<std::uint64_t[]> arena_;
  std::size_t freeList_ = 0;  // offset of the first free block, or kNone
  // Heads of the waiting small blocks by size (still tagged in use), or kNone.
  std::array<std::size_t, kQuickSizes> quick_{};
  std::size_t inUse_ = 0;
  std::size_t blocks_ = 0;
};

// The heap the runtime allocates from.
Heap& runtimeHeap();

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
