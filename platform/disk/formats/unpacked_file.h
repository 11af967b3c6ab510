// SPDX-License-Identifier: GPL-3.0-or-later
// A compressed stream or archive entry unpacked lazily into an unnamed
// temporary file: only as far as the reads need, zero runs left as holes,
// never past the unpack limit, so memory stays flat whatever the size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/disk/byte_source.h"
#include "platform/host_descriptor.h"

namespace kelmora::platform {

// What one step of a stream gave: `length` bytes, none at its end; `failed`
// when the stream is damaged or truncated there.
struct StreamStep {
  std::size_t length = 0;
  bool failed = false;
};

// The unpacked bytes of a stream, in order.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Fills the start of `buffer` with the next bytes.
  virtual StreamStep next(std::span<std::uint8_t> buffer) = 0;
  // The unpacked size when the container states it (an archive entry).
  virtual std::optional<std::uint64_t> statedSize() const { return std::nullopt; }
  // Why the stream failed, for the user; empty for a plain damaged stream.
  virtual std::string failure() const { return ""; }
};

class UnpackedFile : public ByteSource {
 public:
  // The stream's size as stated, else as far as it unpacks within `limit`
  // (unpacking it to its end or the limit on the first call).
  std::uint64_t size() const override;
  // Unpacks up to the end of the range first; bytes past the limit, or past
  // where the stream fails, cannot be read.
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  // The temporary file, wholly unpacked, for a library that opens a path.
  int descriptor() override;

  // Unpacks the first bytes (so a damaged or refused stream is told now);
  // null with `error` set when the temporary file cannot be made or the
  // stream fails in its first megabyte.
  friend std::unique_ptr<UnpackedFile> unpackLazily(std::unique_ptr<ByteStream> stream,
                                                    std::uint64_t limit, std::string& error);

  // How many bytes have been unpacked so far (for tests).
  std::uint64_t unpacked() const { return unpacked_; }
  // Why the stream failed, or empty.
  std::string failure() const;

 private:
  UnpackedFile(HostDescriptor file, std::unique_ptr<ByteStream> stream, std::uint64_t limit)
      : file_(std::move(file)), stream_(std::move(stream)), limit_(limit) {}
  // Unpacks until `end` bytes are there, the stream ends or fails, or the
  // limit is reached; false when the host refuses a write.
  bool unpackTo(std::uint64_t end);
  bool store(std::span<const std::uint8_t> bytes);

  HostDescriptor file_;
  std::unique_ptr<ByteStream> stream_;
  std::uint64_t limit_ = 0;
  std::uint64_t unpacked_ = 0;  // bytes of the stream in the file
  bool ended_ = false;          // the stream ended, failed or reached the limit
  bool failed_ = false;
};

std::unique_ptr<UnpackedFile> unpackLazily(std::unique_ptr<ByteStream> stream, std::uint64_t limit,
                                           std::string& error);

// An unnamed temporary file (O_TMPFILE) under TMPDIR, else /tmp; where the
// file system refuses that, a named one removed at once.
HostDescriptor openTemporaryFile();

}  // namespace kelmora::platform
