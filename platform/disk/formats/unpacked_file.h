// SPDX-License-Identifier: GPL-3.0-or-later
// A compressed stream or archive entry unpacked lazily into an unnamed
// temporary file: only as far as the reads need, zero runs left as holes,
// never past the unpack limit, so memory stays flat whatever the size.
#pragma once

#include <cstdint>
#include <map>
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

// A run of unpacked bytes that decodes on its own, from its start.
struct StreamBlock {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// The unpacked bytes of a stream, in order, or by block when its blocks
// decode on their own.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Fills the start of `buffer` with the next bytes.
  virtual StreamStep next(std::span<std::uint8_t> buffer) = 0;
  // The unpacked size when the container states it (an archive entry).
  virtual std::optional<std::uint64_t> statedSize() const { return std::nullopt; }
  // Why the stream failed, for the user; empty for a plain damaged stream.
  virtual std::string failure() const { return ""; }
  // The block holding `offset`, when the stream can start decoding there;
  // nothing for a stream that is decoded only in order.
  virtual std::optional<StreamBlock> blockAt(std::uint64_t /*offset*/) const {
    return std::nullopt;
  }
  // Moves decoding to the start of the block holding `offset`: next() gives
  // that block's bytes on. False when that block cannot be started.
  virtual bool restartAt(std::uint64_t /*offset*/) { return false; }
  // The block the last step decoded in, or failed to start.
  virtual std::optional<StreamBlock> currentBlock() const { return std::nullopt; }
};

// What is unpacked is kept at its own offset in the file; a stream read in
// order is unpacked from its start up to the end of each read, a stream of
// blocks only in the blocks that reads reach.
class UnpackedFile : public ByteSource {
 public:
  // The stream's size as stated, else as far as it unpacks within `limit`
  // (unpacking it to its end or the limit on the first call).
  std::uint64_t size() const override;
  // Unpacks what the range lacks first; bytes past the limit, or past where
  // the stream (or, for a stream of blocks, their block) fails, cannot be
  // read.
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  // The temporary file, wholly unpacked, for a library that opens a path; it
  // ends where the stream first fails.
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
  // Unpacks what [offset, end) lacks; false when a byte of it cannot be had
  // or the host refuses a write (`written` then false).
  bool fill(std::uint64_t offset, std::uint64_t end, bool& written);
  // Unpacks on from `position_` until `end`, the stream ends or fails, or
  // the limit is reached; false when the host refuses a write.
  bool unpackTo(std::uint64_t end);
  // Stores the bytes that belong at `position_` and moves past them.
  bool store(std::span<const std::uint8_t> bytes);
  // The first byte of [offset, end) not unpacked yet.
  std::optional<std::uint64_t> firstMissing(std::uint64_t offset, std::uint64_t end) const;
  bool damaged(std::uint64_t offset) const;
  // Adds [start, end) to `ranges`; how many bytes it adds that were not there.
  static std::uint64_t addRange(std::map<std::uint64_t, std::uint64_t>& ranges, std::uint64_t start,
                                std::uint64_t end);
  // For a stream of blocks: the block where decoding failed cannot be read.
  void markDamage();
  // Forgets what is unpacked in [start, end).
  void drop(std::uint64_t start, std::uint64_t end);
  // Only the bytes before the first damage stay, as a stream read in order
  // keeps them; false when the host refuses to shorten the file.
  bool cutAtFirstDamage();

  HostDescriptor file_;
  std::unique_ptr<ByteStream> stream_;
  std::uint64_t limit_ = 0;
  // The unpacked ranges in the file and those a block failed in, start to
  // end, apart from one another.
  std::map<std::uint64_t, std::uint64_t> present_;
  std::map<std::uint64_t, std::uint64_t> damaged_;
  std::uint64_t position_ = 0;  // where the stream's next bytes belong
  std::uint64_t length_ = 0;    // the file's length
  std::uint64_t unpacked_ = 0;  // bytes of the stream in the file
  bool ended_ = false;          // the stream gives nothing more from position_ on
  bool failed_ = false;
};

std::unique_ptr<UnpackedFile> unpackLazily(std::unique_ptr<ByteStream> stream, std::uint64_t limit,
                                           std::string& error);

// An unnamed temporary file (O_TMPFILE) under TMPDIR, else /tmp; where the
// file system refuses that, a named one removed at once.
HostDescriptor openTemporaryFile();

}  // namespace kelmora::platform
