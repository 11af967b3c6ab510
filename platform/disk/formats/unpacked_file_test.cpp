// SPDX-License-Identifier: GPL-3.0-or-later
// The lazily unpacked file: it unpacks only as far as reads reach, leaves
// zero runs as holes, stops at the limit and at a damaged spot, and a stream
// that fails in its first step is refused with the stream's reason.
#include "platform/disk/formats/unpacked_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

namespace kelmora::platform {
namespace {

// `length` bytes, byte i being `pattern(i)`, given `step` bytes at a time,
// failing after `failAt` bytes when that is set.
class FakeStream : public ByteStream {
 public:
  // Without `failAt` the stream ends cleanly at `length`; a `failAt` of 0 makes it fail in its
  // first step, before any byte is given.
  FakeStream(std::uint64_t length, std::uint8_t (*pattern)(std::uint64_t),
             std::optional<std::uint64_t> failAt = std::nullopt, std::string reason = "")
      : length_(length), pattern_(pattern), failAt_(failAt), reason_(std::move(reason)) {}
  // `at_` carries over between calls, so each step goes on where the last one stopped, and once
  // the end is reached a step gives 0 bytes.
  StreamStep next(std::span<std::uint8_t> buffer) override {
    std::uint64_t end = length_;
    // A `failAt` beyond `length` has no effect: `at_` stops at `length_` and never reaches it, so
    // the stream ends without failing.
    if (failAt_) end = std::min(end, *failAt_);
    std::size_t given = 0;
    while (given < buffer.size() && at_ < end) buffer[given++] = pattern_(at_++);
    // The step that reaches `failAt` gives its good bytes and reports the failure together, so a
    // reader has to keep those bytes before it acts on `failed`.
    return {.length = given, .failed = failAt_ && at_ >= *failAt_};
  }
  std::string failure() const override { return reason_; }

 private:
  std::uint64_t length_ = 0;
  std::uint8_t (*pattern_)(std::uint64_t) = nullptr;
  std::optional<std::uint64_t> failAt_;
  std::string reason_;
  std::uint64_t at_ = 0;
};

// Neighbouring bytes differ and a zero comes only once in 256 bytes, so this pattern holds no zero
// run and a read at a wrong offset shows up. Offsets 0, 1 and 2 give 1, 8 and 15.
std::uint8_t counting(std::uint64_t at) { return static_cast<std::uint8_t>(at * 7 + 1); }
// Data only in the first and the last 4 KiB of every 8 MiB.
std::uint8_t mostlyZero(std::uint64_t at) {
  const std::uint64_t in = at % (8 << 20);
  return in < 4096 || in >= (8 << 20) - 4096 ? 0x5A : 0;
}

constexpr std::uint64_t kMiB = 1 << 20;

TEST(UnpackedFileTest, UnpacksOnlyAsFarAsTheReadsReach) {
  std::string error;
  // The limit of 2^40 bytes lies far above the 100 MiB stream, so it plays no part in how far the
  // stream is unpacked.
  auto file = unpackLazily(std::make_unique<FakeStream>(100 * kMiB, counting), 1ull << 40, error);
  ASSERT_NE(file, nullptr) << error;
  // The bound is 2 MiB and not an exact count, which leaves room for the size of the steps taken
  // while opening.
  EXPECT_LE(file->unpacked(), 2 * kMiB);
  std::vector<std::uint8_t> bytes(3);
  ASSERT_TRUE(file->read(10 * kMiB + 1, bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{counting(10 * kMiB + 1), counting(10 * kMiB + 2),
                                              counting(10 * kMiB + 3)}));
  // This has to be checked before size() is called, because that call unpacks the rest.
  EXPECT_LE(file->unpacked(), 12 * kMiB);
  // FakeStream states no size, so size() can only find it by unpacking to the end; the count after
  // it is therefore the full 100 MiB.
  EXPECT_EQ(file->size(), 100 * kMiB);
  EXPECT_EQ(file->unpacked(), 100 * kMiB);
}

TEST(UnpackedFileTest, ZeroRunsTakeNoDiskSpace) {
  std::string error;
  auto file = unpackLazily(std::make_unique<FakeStream>(64 * kMiB, mostlyZero), 1ull << 40, error);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_EQ(file->size(), 64 * kMiB);
  struct stat info {};
  ASSERT_EQ(::fstat(file->descriptor(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), 64 * kMiB);
  // `st_blocks` counts units of 512 bytes. The stream has 8 periods of 8 MiB with 8 KiB of data in
  // each, so 64 KiB of data in all, and the 2 MiB bound leaves room for coarser storing.
  EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, 2 * kMiB);
  std::vector<std::uint8_t> edge(2);
  // The two bytes are the last of one 8 MiB period and the first of the next, so both hold data;
  // the read at 5 MiB below falls in a zero run.
  ASSERT_TRUE(file->read(8 * kMiB - 1, edge));
  EXPECT_EQ(edge, (std::vector<std::uint8_t>{0x5A, 0x5A}));
  ASSERT_TRUE(file->read(5 * kMiB, edge));
  EXPECT_EQ(edge, (std::vector<std::uint8_t>{0, 0}));
}

TEST(UnpackedFileTest, BytesPastTheLimitOrADamagedSpotCannotBeRead) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::optional<std::uint64_t> failAt;
    std::uint64_t size;
    std::uint64_t lastReadable;
  };
  // Neither boundary is a whole number of MiB, so each falls inside a larger step. The last
  // readable offset is one less than the size: a size of 3 MiB + 100 makes 3 MiB + 99 the last
  // byte.
  const Case cases[] = {
      {"past the limit", 5 * kMiB + 512, std::nullopt, 5 * kMiB + 512, 5 * kMiB + 511},
      {"past a damaged spot", 1ull << 40, 3 * kMiB + 100, 3 * kMiB + 100, 3 * kMiB + 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto file =
        unpackLazily(std::make_unique<FakeStream>(20 * kMiB, counting, c.failAt), c.limit, error);
    ASSERT_NE(file, nullptr) << error;
    std::vector<std::uint8_t> one(1);
    EXPECT_TRUE(file->read(c.lastReadable, one));
    EXPECT_EQ(one[0], counting(c.lastReadable));
    EXPECT_FALSE(file->read(c.lastReadable + 1, one));
    EXPECT_EQ(file->size(), c.size);
  }
}

TEST(UnpackedFileTest, AStreamThatFailsAtOnceIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string reason;
    std::string error;
  };
  const Case cases[] = {
      {"its own reason", "it needs too much", "it needs too much"},
      {"a damaged stream", "", "the archive is damaged or truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // A `failAt` of 0 fails the first step with no bytes given. The limit equals the stream's
    // length, so the refusal cannot come from the limit.
    auto file =
        unpackLazily(std::make_unique<FakeStream>(kMiB, counting, 0, c.reason), kMiB, error);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace kelmora::platform
