// SPDX-License-Identifier: GPL-3.0-or-later
// Random-access, read-only bytes of a disk image: a file or block device on the
// host, or a buffer in memory (tests and the fuzzer).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelmora::platform {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `buffer` from `offset` on; false (buffer unspecified) when any byte
  // of the range lies outside the source or the host read fails.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
  // A host descriptor that holds exactly these bytes from its start, for a
  // library that opens a path (/proc/self/fd/N); -1 when there is none. It
  // stays the source's own.
  virtual int descriptor() { return -1; }
};

// True when [offset, offset + length) lies inside a source of `size` bytes.
bool rangeInside(std::uint64_t offset, std::uint64_t length, std::uint64_t size);

// Cuts the read of `buffer` from `offset` at every multiple of `unit` (a
// block, a grain) and calls `piece(index, inUnit, part)` for each part in
// order: the unit's number, the offset inside it and the part of `buffer`.
// False as soon as a piece is.
template <typename Piece>
bool forEachUnit(std::uint64_t offset, std::span<std::uint8_t> buffer, std::uint64_t unit,
                 Piece piece) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t inUnit = at % unit;
    const std::uint64_t left = buffer.size() - done;
    const auto length = static_cast<std::size_t>(left < unit - inUnit ? left : unit - inUnit);
    if (!piece(at / unit, inUnit, buffer.subspan(done, length))) return false;
    done += length;
  }
  return true;
}

class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<std::uint8_t> bytes);
  std::uint64_t size() const override;
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

 private:
  std::vector<std::uint8_t> bytes_;
};

struct ByteSourceOpening {
  std::unique_ptr<ByteSource> source;  // null when the file cannot be used
  std::string error;
};

// Opens a regular file or a block device read-only and non-blocking, checked
// with fstat on the descriptor before any byte is read; its size is taken
// once, at opening.
ByteSourceOpening openFileByteSource(const std::string& path);

}  // namespace kelmora::platform
