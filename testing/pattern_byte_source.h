// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a byte source of any size made on the fly, some
// given bytes and then one unit repeated to the end, so that a test can open
// a file of gigabytes without writing it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/disk/byte_source.h"

namespace kelmora::testing {

class PatternByteSource : public platform::ByteSource {
 public:
  PatternByteSource(std::vector<std::uint8_t> head, std::vector<std::uint8_t> unit,
                    std::uint64_t size)
      : head_(std::move(head)), unit_(std::move(unit)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!platform::rangeInside(offset, buffer.size(), size_)) return false;
    while (!buffer.empty()) {
      std::span<const std::uint8_t> from;
      if (offset < head_.size()) {
        from = std::span(head_).subspan(static_cast<std::size_t>(offset));
      } else {
        from = std::span(unit_).subspan(
            static_cast<std::size_t>((offset - head_.size()) % unit_.size()));
      }
      const std::size_t piece = std::min(buffer.size(), from.size());
      std::memcpy(buffer.data(), from.data(), piece);
      buffer = buffer.subspan(piece);
      offset += piece;
    }
    return true;
  }

 private:
  std::vector<std::uint8_t> head_;
  std::vector<std::uint8_t> unit_;  // not empty
  std::uint64_t size_ = 0;
};

}  // namespace kelmora::testing
