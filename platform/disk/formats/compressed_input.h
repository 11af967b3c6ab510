// SPDX-License-Identifier: GPL-3.0-or-later
// The compressed bytes a decoder is fed, read from the file a buffer at a
// time, from its start or from where a block begins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

class CompressedInput {
 public:
  explicit CompressedInput(std::unique_ptr<ByteSource> file)
      : file_(std::move(file)), end_(file_->size()) {}

  // Reads on from `offset`, no further than `end`, dropping what is buffered.
  void seek(std::uint64_t offset, std::uint64_t end) {
    offset_ = offset;
    end_ = std::min(end, file_->size());
    available_ = 0;
  }
  // Refills the buffer when it is used up; false at the end or when a read
  // fails.
  bool refill() {
    if (available_ > 0) return true;
    const std::uint64_t left = offset_ < end_ ? end_ - offset_ : 0;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
    if (length == 0 || !file_->read(offset_, std::span(buffer_.data(), length))) return false;
    offset_ += length;
    start_ = buffer_.data();
    available_ = length;
    return true;
  }
  // Whether more compressed bytes follow that start with `signature`.
  bool more(const char* signature, std::size_t length) {
    if (!refill() || available_ < length) return false;
    return std::memcmp(start_, signature, length) == 0;
  }
  std::uint8_t* start() { return start_; }
  std::size_t available() const { return available_; }
  // The decoder took all but `left` of the bytes handed to it.
  void consumed(std::size_t left) {
    start_ += available_ - left;
    available_ = left;
  }
  ByteSource& file() { return *file_; }

 private:
  std::unique_ptr<ByteSource> file_;
  std::uint64_t offset_ = 0;
  std::uint64_t end_ = 0;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::uint8_t* start_ = buffer_.data();
  std::size_t available_ = 0;
};

}  // namespace kelmora::platform
