// SPDX-License-Identifier: GPL-3.0-or-later
// The three stream decoders over a byte source read in order: each keeps one
// input buffer and hands back what its library decodes into the caller's. An
// xz file's unpacked size is read from its indexes.
#include "platform/disk/formats/compressed_stream.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/disk/formats/zlib_functions.h"

namespace kelmora::platform {

namespace {

struct Lzma {
  static constexpr Library kLibrary = Library::kLzma;
  KELMORA_LIBRARY_FUNCTION(lzma_stream_decoder);
  KELMORA_LIBRARY_FUNCTION(lzma_code);
  KELMORA_LIBRARY_FUNCTION(lzma_end);
  KELMORA_LIBRARY_FUNCTION(lzma_file_info_decoder);
  KELMORA_LIBRARY_FUNCTION(lzma_index_uncompressed_size);
  KELMORA_LIBRARY_FUNCTION(lzma_index_end);
  std::array<Symbol, 6> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(lzma_stream_decoder),
            KELMORA_LIBRARY_SYMBOL(lzma_code),
            KELMORA_LIBRARY_SYMBOL(lzma_end),
            KELMORA_LIBRARY_SYMBOL(lzma_file_info_decoder),
            KELMORA_LIBRARY_SYMBOL(lzma_index_uncompressed_size),
            KELMORA_LIBRARY_SYMBOL(lzma_index_end)};
  }
};

// The most memory the xz index of a file may take when it is read for the
// unpacked size; a larger one leaves the size to the decoding.
constexpr std::uint64_t kXzIndexMemoryLimit = 16ull * 1024 * 1024;

// The unpacked size of every xz stream in the file, from their indexes
// (liblzma reads each stream's footer and index, seeking back from the
// end), so the size is known without decoding; nothing when an index is
// damaged or too large, and the size is then what the decoding gives.
std::optional<std::uint64_t> xzIndexedSize(const Lzma& lzma, ByteSource& file) {
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  if (lzma.lzma_file_info_decoder(&stream, &index, kXzIndexMemoryLimit, file.size()) != LZMA_OK) {
    lzma.lzma_end(&stream);
    return std::nullopt;
  }
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t at = 0;
  std::optional<std::uint64_t> size;
  // Each step reads a buffer or seeks; a file needs a few seeks per stream,
  // and no more steps than twice its buffers and a margin.
  for (std::uint64_t steps = 2 * (file.size() / buffer.size()) + 64; steps > 0; --steps) {
    lzma_action action = LZMA_RUN;
    if (stream.avail_in == 0) {
      const std::uint64_t left = at < file.size() ? file.size() - at : 0;
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (length > 0 && !file.read(at, std::span(buffer).first(length))) break;
      at += length;
      stream.next_in = buffer.data();
      stream.avail_in = length;
      if (length == 0) action = LZMA_FINISH;
    }
    const lzma_ret status = lzma.lzma_code(&stream, action);
    if (status == LZMA_SEEK_NEEDED) {
      at = stream.seek_pos;
      stream.avail_in = 0;
    } else if (status == LZMA_STREAM_END) {
      size = lzma.lzma_index_uncompressed_size(index);
      lzma.lzma_index_end(index, nullptr);
      break;
    } else if (status != LZMA_OK) {
      break;
    }
  }
  lzma.lzma_end(&stream);
  return size;
}

struct Bzip2 {
  static constexpr Library kLibrary = Library::kBzip2;
  KELMORA_LIBRARY_FUNCTION(BZ2_bzDecompressInit);
  KELMORA_LIBRARY_FUNCTION(BZ2_bzDecompress);
  KELMORA_LIBRARY_FUNCTION(BZ2_bzDecompressEnd);
  std::array<Symbol, 3> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(BZ2_bzDecompressInit), KELMORA_LIBRARY_SYMBOL(BZ2_bzDecompress),
            KELMORA_LIBRARY_SYMBOL(BZ2_bzDecompressEnd)};
  }
};

bool startsWith(ByteSource& file, const char* signature, std::size_t length) {
  std::array<std::uint8_t, 8> bytes{};
  if (file.size() < length || !file.read(0, std::span(bytes.data(), length))) return false;
  return std::memcmp(bytes.data(), signature, length) == 0;
}

// The compressed bytes, read in order a buffer at a time.
class Input {
 public:
  explicit Input(std::unique_ptr<ByteSource> file) : file_(std::move(file)) {}

  // Refills the buffer when it is used up; false at the end of the file or
  // when a read fails.
  bool refill() {
    if (available_ > 0) return true;
    const std::uint64_t left = file_->size() - offset_;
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

 private:
  std::unique_ptr<ByteSource> file_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::uint8_t* start_ = buffer_.data();
  std::size_t available_ = 0;
};

class GzipStream : public ByteStream {
 public:
  GzipStream(const ZlibFunctions& zlib, std::unique_ptr<ByteSource> file)
      : zlib_(zlib), input_(std::move(file)) {
    // 16 + 15: a gzip wrapper, the largest window.
    started_ = zlib_.inflateInit2_(&stream_, 16 + 15, ZLIB_VERSION,
                                   static_cast<int>(sizeof(z_stream))) == Z_OK;
  }
  ~GzipStream() override {
    if (started_) zlib_.inflateEnd(&stream_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  StreamStep next(std::span<std::uint8_t> buffer) override {
    if (!started_) return {.length = 0, .failed = true};
    stream_.next_out = buffer.data();
    stream_.avail_out = static_cast<uInt>(buffer.size());
    while (stream_.avail_out > 0 && !ended_) {
      if (!input_.refill()) return finish(buffer, true);
      stream_.next_in = input_.start();
      stream_.avail_in = static_cast<uInt>(input_.available());
      const int status = zlib_.inflate(&stream_, Z_NO_FLUSH);
      input_.consumed(stream_.avail_in);
      if (status == Z_STREAM_END) {
        // Another member may follow; anything else after the stream is
        // ignored, as gzip ignores trailing bytes.
        if (!input_.more("\x1f\x8b", 2) || zlib_.inflateReset(&stream_) != Z_OK) ended_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return finish(buffer, true);
      }
    }
    return finish(buffer, false);
  }

 private:
  StreamStep finish(std::span<std::uint8_t> buffer, bool failed) {
    ended_ = ended_ || failed;
    return {.length = buffer.size() - stream_.avail_out, .failed = failed};
  }

  const ZlibFunctions& zlib_;
  Input input_;
  z_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
};

class XzStream : public ByteStream {
 public:
  XzStream(const Lzma& lzma, std::unique_ptr<ByteSource> file)
      : lzma_(lzma), size_(xzIndexedSize(lzma, *file)), input_(std::move(file)) {
    started_ = lzma_.lzma_stream_decoder(&stream_, kXzMemoryLimit, LZMA_CONCATENATED) == LZMA_OK;
  }
  ~XzStream() override { lzma_.lzma_end(&stream_); }
  XzStream(const XzStream&) = delete;
  XzStream& operator=(const XzStream&) = delete;

  StreamStep next(std::span<std::uint8_t> buffer) override {
    if (!started_) return {.length = 0, .failed = true};
    stream_.next_out = buffer.data();
    stream_.avail_out = buffer.size();
    while (stream_.avail_out > 0 && !ended_) {
      const bool more = input_.refill();
      stream_.next_in = more ? input_.start() : nullptr;
      stream_.avail_in = more ? input_.available() : 0;
      const lzma_ret status = lzma_.lzma_code(&stream_, more ? LZMA_RUN : LZMA_FINISH);
      if (more) input_.consumed(stream_.avail_in);
      if (status == LZMA_STREAM_END) {
        ended_ = true;
      } else if (status != LZMA_OK) {
        tooLarge_ = status == LZMA_MEMLIMIT_ERROR;
        failed_ = true;
        ended_ = true;
      }
    }
    return {.length = buffer.size() - stream_.avail_out, .failed = failed_};
  }

  std::optional<std::uint64_t> statedSize() const override { return size_; }

  std::string failure() const override {
    if (!tooLarge_) return "";
    return "it is an xz stream whose dictionary needs more than " +
           std::to_string(kXzMemoryLimit / (1024 * 1024)) + " MiB of memory to unpack";
  }

 private:
  const Lzma& lzma_;
  std::optional<std::uint64_t> size_;  // from the indexes
  Input input_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool tooLarge_ = false;
};

class Bzip2Stream : public ByteStream {
 public:
  Bzip2Stream(const Bzip2& bzip2, std::unique_ptr<ByteSource> file)
      : bzip2_(bzip2), input_(std::move(file)) {
    started_ = bzip2_.BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
  }
  ~Bzip2Stream() override {
    if (started_) bzip2_.BZ2_bzDecompressEnd(&stream_);
  }
  Bzip2Stream(const Bzip2Stream&) = delete;
  Bzip2Stream& operator=(const Bzip2Stream&) = delete;

  StreamStep next(std::span<std::uint8_t> buffer) override {
    if (!started_) return {.length = 0, .failed = true};
    stream_.next_out = reinterpret_cast<char*>(buffer.data());
    stream_.avail_out = static_cast<unsigned>(buffer.size());
    bool failed = false;
    while (stream_.avail_out > 0 && !ended_) {
      if (!input_.refill()) {
        failed = true;  // the stream stops before its end
        break;
      }
      stream_.next_in = reinterpret_cast<char*>(input_.start());
      stream_.avail_in = static_cast<unsigned>(input_.available());
      const int status = bzip2_.BZ2_bzDecompress(&stream_);
      input_.consumed(stream_.avail_in);
      if (status == BZ_STREAM_END) {
        // Another stream may follow, as bzip2 concatenates them.
        bzip2_.BZ2_bzDecompressEnd(&stream_);
        started_ = input_.more("BZh", 3) && bzip2_.BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        ended_ = !started_;
      } else if (status != BZ_OK) {
        failed = true;
        break;
      }
    }
    if (failed) ended_ = true;
    return {.length = buffer.size() - stream_.avail_out, .failed = failed};
  }

 private:
  const Bzip2& bzip2_;
  Input input_;
  bz_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
};

template <typename Table, typename Stream>
StreamOpening open(std::unique_ptr<ByteSource> file) {
  const Table* library = loadLibrary<Table>();
  if (library == nullptr) return {nullptr, "missing"};
  return {std::make_unique<Stream>(*library, std::move(file)), ""};
}

}  // namespace

Compression recogniseCompression(ByteSource& file) {
  if (startsWith(file, "\x1f\x8b", 2)) return Compression::kGzip;
  if (startsWith(file,
                 "\xfd"
                 "7zXZ\x00",
                 6))
    return Compression::kXz;
  if (startsWith(file, "BZh", 3)) return Compression::kBzip2;
  return Compression::kNone;
}

Library compressionLibrary(Compression compression) {
  switch (compression) {
    case Compression::kXz:
      return Library::kLzma;
    case Compression::kBzip2:
      return Library::kBzip2;
    case Compression::kGzip:
    case Compression::kNone:
      break;
  }
  return Library::kZlib;
}

StreamOpening openCompressedStream(std::unique_ptr<ByteSource> file, Compression compression) {
  switch (compression) {
    case Compression::kXz:
      return open<Lzma, XzStream>(std::move(file));
    case Compression::kBzip2:
      return open<Bzip2, Bzip2Stream>(std::move(file));
    case Compression::kGzip:
    case Compression::kNone:
      break;
  }
  return open<ZlibFunctions, GzipStream>(std::move(file));
}

}  // namespace kelmora::platform
