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

}  // namespace
}  // namespace kelmora::runtime
