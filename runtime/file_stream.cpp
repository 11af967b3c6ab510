// SPDX-License-Identifier: GPL-3.0-or-later
// Buffered reading of DOS file handles for the numbered files.
#include "runtime/file_stream.h"

#include "runtime/runtime_platform.h"

namespace kelmora::runtime {

// Reads a DOS handle through the buffer one block at a time and hands the bytes out singly. The
// end is sticky: once a read fails or brings nothing, refill asks DOS no more until the stream's
// state is reset.
bool FileStream::open(const char* path, std::uint8_t dosMode, std::uint8_t* buffer,
                      std::size_t size) {
  *this = FileStream{};
  const platform::DosResult result = boundDos().open(path, dosMode);
  if (result.carry) return false;
  open_ = true;
  handle_ = result.ax;
  buffer_ = size == 0 ? &single_ : buffer;
  // A DOS read takes a 16-bit count, so of a 70000-byte buffer only 65535 bytes are used.
  size_ = size == 0 ? 1 : (size > 0xFFFF ? 0xFFFF : size);
  return true;
}

bool FileStream::refill() {
  if (ended_) return false;
  const platform::DosResult result =
      boundDos().read(handle_, buffer_, static_cast<std::uint16_t>(size_));
  position_ = 0;
  filled_ = result.carry ? 0 : result.ax;
  if (filled_ > size_) filled_ = size_;
  if (filled_ == 0) ended_ = true;
  return filled_ != 0;
}

int FileStream::readByteSlowly() {
  if (!open_) return -1;
  // Checked before the buffer, so a byte put back at the end of the file is still delivered.
  if (hasPutBack_) {
    hasPutBack_ = false;
    return putBack_;
  }
  if (position_ >= filled_ && !refill()) return -1;
  return buffer_[position_++];
}

void FileStream::putBack(std::uint8_t byte) {
  hasPutBack_ = true;
  putBack_ = byte;
}

bool FileStream::close() {
  if (!open_) return true;
  const platform::DosResult result = boundDos().close(handle_);
  *this = FileStream{};
  return !result.carry;
}

}  // namespace kelmora::runtime
