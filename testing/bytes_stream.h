// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a content stream over bytes held in memory,
// given a few at a time, and failing after some when a test asks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "content/volume.h"

namespace kelmora::testing {

class BytesStream final : public content::Stream {
 public:
  // At most `piece` bytes a read; `failAfter` bytes, then every read fails.
  explicit BytesStream(std::vector<std::uint8_t> bytes, std::size_t piece = 4096,
                       std::optional<std::size_t> failAfter = std::nullopt)
      : bytes_(std::move(bytes)), piece_(piece), failAfter_(failAfter) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (failAfter_ && at_ >= *failAfter_) return std::nullopt;
    std::size_t count = std::min({buffer.size(), piece_, bytes_.size() - at_});
    if (failAfter_) count = std::min(count, *failAfter_ - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, buffer.begin());
    at_ += count;
    reads_ += 1;
    return count;
  }
  std::uint64_t size() const override { return bytes_.size(); }

  // How many reads were made: none when the content was never needed.
  int reads() const { return reads_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t piece_ = 4096;
  std::optional<std::size_t> failAfter_;
  std::size_t at_ = 0;
  int reads_ = 0;
};

// The bytes of a text, for a stream or a scan.
inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace kelmora::testing
