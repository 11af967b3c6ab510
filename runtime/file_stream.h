// SPDX-License-Identifier: GPL-3.0-or-later
// The buffered byte stream under the numbered files: a DOS file handle read
// through a caller-supplied buffer, with one byte of put-back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora::runtime {

class FileStream {
 public:
  // Opens an existing file with a DOS open-mode byte over the buffer (which
  // the caller keeps); a size of 0 reads one byte per DOS call. False when
  // DOS refuses the open.
  bool open(const char* path, std::uint8_t dosMode, std::uint8_t* buffer, std::size_t size);
  bool isOpen() const { return open_; }
  // The next byte, or -1 at end of file or when DOS fails the read. Each
  // refill is one DOS read of the buffer's size. Inline, as the field reader
  // calls it for every byte; refills and put-backs take the call.
  int readByte() {
    if (hasPutBack_ || position_ >= filled_) return readByteSlowly();
    return buffer_[position_++];
  }
  // The buffered bytes that readByte would give next, for readers that scan a
  // run of bytes in place: empty while a put-back byte waits (it comes first)
  // or the buffer is used up (readByte refills it).
  const std::uint8_t* run() const { return buffer_ + position_; }
  std::size_t runSize() const { return hasPutBack_ ? 0 : filled_ - position_; }
  // Refills a used-up buffer, as the next readByte would, so that a reader
  // can scan the bytes in place; false when none come (the end of the file,
  // or a put-back byte waits).
  bool fill() {
    if (hasPutBack_) return false;
    return position_ < filled_ || refill();
  }
  // Consumes the first count bytes of run(), as count readByte calls would.
  void skip(std::size_t count) { position_ += count; }
  // The next readByte gives this byte; a second put-back replaces the first.
  void putBack(std::uint8_t byte);
  // Nothing is ever written, so there is nothing to flush.
  bool flush() { return true; }
  // False when DOS reports a failure; the stream is closed either way.
  bool close();

 private:
  int readByteSlowly();
  bool refill();

  bool open_ = false;
  std::uint16_t handle_ = 0;
  std::uint8_t* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool hasPutBack_ = false;
  std::uint8_t putBack_ = 0;
  std::uint8_t single_ = 0;  // the buffer of an unbuffered stream
};

}  // namespace kelmora::runtime
