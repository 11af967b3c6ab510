// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a byte source over another that fails every read
// touching one of the chosen offsets, as a bad sector does, until healed.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include "platform/disk/byte_source.h"

namespace kelmora::testing {

class FailingByteSource final : public platform::ByteSource {
 public:
  explicit FailingByteSource(std::unique_ptr<platform::ByteSource> under)
      : under_(std::move(under)) {}

  // Every later read whose range holds the offset fails.
  void failAt(std::uint64_t offset) { failing_.insert(offset); }
  // Reads succeed again wherever the source below holds the bytes.
  void heal() { failing_.clear(); }
  int failures() const { return failures_; }

  std::uint64_t size() const override { return under_->size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    const auto first = failing_.lower_bound(offset);
    if (first != failing_.end() && *first - offset < buffer.size()) {
      ++failures_;
      // A failed read leaves the buffer unspecified: here it is overwritten.
      for (std::uint8_t& byte : buffer) byte = 0xA5;
      return false;
    }
    return under_->read(offset, buffer);
  }

 private:
  std::unique_ptr<platform::ByteSource> under_;
  std::set<std::uint64_t> failing_;
  int failures_ = 0;
};

}  // namespace kelmora::testing
