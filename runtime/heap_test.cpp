// SPDX-License-Identifier: GPL-3.0-or-later
// The block allocator: exhaustion, reuse, and no fragmentation into failure.
#include "runtime/heap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kelmora::runtime {
namespace {

TEST(Heap, FailsWhenNoBlockFitsAndRecoversAfterRelease) {
  Heap heap(1024);
  std::uint8_t* big = heap.allocate(900);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(heap.allocate(200), nullptr);
  heap.release(big);
  EXPECT_NE(heap.allocate(1000), nullptr);
}

TEST(Heap, FreedNeighboursMergeSoTheWholeArenaComesBack) {
  Heap heap(64 * 1024);
  std::vector<std::uint8_t*> blocks;
  for (int i = 0; i < 100; ++i) blocks.push_back(heap.allocate(100 + i));
  // Release every other block first, then the rest: all must merge again.
  for (std::size_t i = 0; i < blocks.size(); i += 2) heap.release(blocks[i]);
  for (std::size_t i = 1; i < blocks.size(); i += 2) heap.release(blocks[i]);
  EXPECT_EQ(heap.bytesInUse(), 0u);
  EXPECT_NE(heap.allocate(64 * 1024 - 64), nullptr);
}

TEST(Heap, LongRunOfMixedSizesNeverFailsWhileTheLiveTotalFits) {
  Heap heap(Heap::kProgramCapacity);
  std::mt19937 random(7);
  std::vector<std::uint8_t*> live(14, nullptr);
  for (int step = 0; step < 1'000'000; ++step) {
    auto& slot = live[random() % live.size()];
    heap.release(slot);
    const std::size_t size = (random() % 8 == 0) ? 16383 : random() % 200;
    slot = heap.allocate(size);
    ASSERT_NE(slot, nullptr) << "step " << step;
  }
  for (auto* block : live) heap.release(block);
  EXPECT_EQ(heap.blocksInUse(), 0u);
}

// A released small block waits for the next allocation of its size; waiting
// blocks count as free and are merged back as soon as an allocation of
// another size finds no room otherwise.
TEST(Heap, ReleasedSmallBlocksServeTheirSizeAndMergeBackWhenNeeded) {
  struct Case {
    const char* name;
    std::size_t small;  // the size filling the arena
    std::size_t other;  // a size that needs merged room
  } cases[] = {
      {"smallest blocks, a larger small size", 1, 100},
      {"small blocks, the largest small size", 40, 512},
      {"largest small blocks, a smaller size", 512, 1},
      {"small blocks, a large block", 20, 3000},
  };
  for (const Case& c : cases) {
    Heap heap(8 * 1024);
    std::vector<std::uint8_t*> blocks;
    while (std::uint8_t* block = heap.allocate(c.small)) blocks.push_back(block);
    ASSERT_GT(blocks.size(), 4u) << c.name;
    const std::size_t full = heap.bytesInUse();
    heap.release(blocks[2]);
    EXPECT_EQ(heap.blocksInUse(), blocks.size() - 1) << c.name;
    EXPECT_LT(heap.bytesInUse(), full) << c.name;
    EXPECT_EQ(heap.allocate(c.small), blocks[2]) << c.name;  // the waiting block
    EXPECT_EQ(heap.bytesInUse(), full) << c.name;
    for (std::uint8_t* block : blocks) heap.release(block);
    EXPECT_EQ(heap.bytesInUse(), 0u) << c.name;
    std::uint8_t* other = heap.allocate(c.other);
    EXPECT_NE(other, nullptr) << c.name;
    heap.release(other);
    EXPECT_NE(heap.allocate(8 * 1024 - 16), nullptr) << c.name;  // all of it merged again
    EXPECT_EQ(heap.blocksInUse(), 1u) << c.name;
  }
}

// A block in use can stand for a new one only when it is of the very size
// the new one takes and a block of that size waits.
TEST(Heap, ABlockStandsForANewOneOfItsSizeWhenOneWaits) {
  Heap heap(4096);
  std::uint8_t* small = heap.allocate(10);  // a 32-byte block
  std::uint8_t* other = heap.allocate(10);
  EXPECT_FALSE(heap.canStandFor(small, 10)) << "none waits";
  heap.release(other);
  EXPECT_TRUE(heap.canStandFor(small, 10));
  EXPECT_TRUE(heap.canStandFor(small, 1)) << "1 byte takes a 32-byte block too";
  EXPECT_FALSE(heap.canStandFor(small, 30)) << "a 40-byte block";
  EXPECT_FALSE(heap.canStandFor(small, 5000)) << "more than the heap";
  std::uint8_t* larger = heap.allocate(30);
  EXPECT_FALSE(heap.canStandFor(larger, 10)) << "of another size";
}

}  // namespace
}  // namespace kelmora::runtime
