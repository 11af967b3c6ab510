// SPDX-License-Identifier: GPL-3.0-or-later
// The three stream decoders over a byte source read in order: each keeps one
// input buffer and hands back what its library decodes into the caller's. An
// xz file's unpacked size is read from its indexes, and one of several blocks
// is read by block.
#include "platform/disk/formats/compressed_stream.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/disk/formats/compressed_input.h"
#include "platform/disk/formats/lzma_functions.h"
#include "platform/disk/formats/xz_blocks.h"
#include "platform/disk/formats/zlib_functions.h"

namespace kelmora::platform {

namespace {

// Recognises gzip, xz and bzip2 files by their first bytes and decodes them through library
// functions looked up at run time. Opening loads the function table and then builds a stream
// around it; an xz file first has its index read, which decides between reading by block and
// decoding in order. Each in-order stream fills the caller's buffer in a loop: refill the input,
// let the library decode, then report how much input it left. Library state and unread input stay
// in the stream object between calls, so each call goes on where the last one stopped.
struct Bzip2 {
  static constexpr Library kLibrary = Library::kBzip2;
  KELMORA_LIBRARY_FUNCTION(BZ2_bzDecompressInit);
  KELMORA_LIBRARY_FUNCTION(BZ2_bzDecompress);
  KELMORA_LIBRARY_FUNCTION(BZ2_bzDecompressEnd);
  std::array<Symbol, 3> symbols() {
    // The array length has to match the functions declared above; one added there needs an entry
    // here as well.
    return {KELMORA_LIBRARY_SYMBOL(BZ2_bzDecompressInit), KELMORA_LIBRARY_SYMBOL(BZ2_bzDecompress),
            KELMORA_LIBRARY_SYMBOL(BZ2_bzDecompressEnd)};
  }
};

bool startsWith(ByteSource& file, const char* signature, std::size_t length) {
  // Room for 8 bytes, so a signature may not be longer; the longest used here has 6. A file
  // shorter than the signature does not match.
  std::array<std::uint8_t, 8> bytes{};
  if (file.size() < length || !file.read(0, std::span(bytes.data(), length))) return false;
  return std::memcmp(bytes.data(), signature, length) == 0;
}

class GzipStream : public ByteStream {
 public:
  GzipStream(const ZlibFunctions& zlib, std::unique_ptr<ByteSource> file)
      : zlib_(zlib), input_(std::move(file)) {
    // 16 + 15: a gzip wrapper, the largest window.
    started_ = zlib_.inflateInit2_(&stream_, 16 + 15, ZLIB_VERSION,
                                   static_cast<int>(sizeof(z_stream))) == Z_OK;
  }
  ~GzipStream() override {
    // inflateEnd is due only when inflateInit2_ succeeded and set up the state it frees.
    if (started_) zlib_.inflateEnd(&stream_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  StreamStep next(std::span<std::uint8_t> buffer) override {
    if (!started_) return {.length = 0, .failed = true};
    stream_.next_out = buffer.data();
    stream_.avail_out = static_cast<uInt>(buffer.size());
    while (stream_.avail_out > 0 && !ended_) {
      // Input that runs out before the stream's end marker, or cannot be read, is a failure; bytes
      // already decoded in this call are still counted in the result.
      if (!input_.refill()) return finish(buffer, true);
      stream_.next_in = input_.start();
      stream_.avail_in = static_cast<uInt>(input_.available());
      const int status = zlib_.inflate(&stream_, Z_NO_FLUSH);
      // inflate lowers avail_in to what it did not take. With 65536 bytes handed over and 100
      // left, the input moves on by 65436.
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
  // The length is the part of the buffer that was filled: 4096 bytes with 1096 still free give
  // 3000. A failure also sets ended_, so later calls do not enter the decoder again.
  StreamStep finish(std::span<std::uint8_t> buffer, bool failed) {
    ended_ = ended_ || failed;
    return {.length = buffer.size() - stream_.avail_out, .failed = failed};
  }

  const ZlibFunctions& zlib_;
  CompressedInput input_;
  z_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
};

// An xz file decoded in order: one of a single block, or whose indexes
// cannot be used.
class XzStream : public ByteStream {
 public:
  XzStream(const LzmaFunctions& lzma, std::unique_ptr<ByteSource> file,
           std::optional<std::uint64_t> size)
      : lzma_(lzma), size_(size), input_(std::move(file)) {
    // LZMA_CONCATENATED makes the decoder go on past the end of one stream into the next. It then
    // reports LZMA_STREAM_END only after being told by LZMA_FINISH that no input is left.
    started_ = lzma_.lzma_stream_decoder(&stream_, kXzMemoryLimit, LZMA_CONCATENATED) == LZMA_OK;
  }
  // Needs no started_ check: lzma_end accepts a stream that holds nothing but LZMA_STREAM_INIT.
  ~XzStream() override { lzma_.lzma_end(&stream_); }
  XzStream(const XzStream&) = delete;
  XzStream& operator=(const XzStream&) = delete;

  StreamStep next(std::span<std::uint8_t> buffer) override {
    if (!started_) return {.length = 0, .failed = true};
    stream_.next_out = buffer.data();
    stream_.avail_out = buffer.size();
    while (stream_.avail_out > 0 && !ended_) {
      // Running out of input is not a failure by itself here, unlike in the gzip and bzip2 loops.
      // The decoder is called with LZMA_FINISH and decides: a whole file gives LZMA_STREAM_END, a
      // truncated one an error.
      const bool more = input_.refill();
      stream_.next_in = more ? input_.start() : nullptr;
      stream_.avail_in = more ? input_.available() : 0;
      const lzma_ret status = lzma_.lzma_code(&stream_, more ? LZMA_RUN : LZMA_FINISH);
      if (more) input_.consumed(stream_.avail_in);
      if (status == LZMA_STREAM_END) {
        ended_ = true;
      } else if (status != LZMA_OK) {
        // Remembered apart from other errors so that failure() can explain the memory limit; the
        // rest give an empty text.
        tooLarge_ = status == LZMA_MEMLIMIT_ERROR;
        // Kept in the object, so each later call reports the failure again.
        failed_ = true;
        ended_ = true;
      }
    }
    return {.length = buffer.size() - stream_.avail_out, .failed = failed_};
  }

  std::optional<std::uint64_t> statedSize() const override { return size_; }

  std::string failure() const override { return tooLarge_ ? xzMemoryRefusal() : ""; }

 private:
  const LzmaFunctions& lzma_;
  std::optional<std::uint64_t> size_;  // from the indexes
  CompressedInput input_;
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
    // The two zeros ask for no diagnostic output and for the faster decoder, which takes more
    // memory than the small one.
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
  CompressedInput input_;
  bz_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
};

// The stream keeps a reference to the library table, so the table has to outlive it. Only a
// library that cannot be loaded gives a null stream here; a decoder that fails to start shows up
// as a failed first next().
template <typename Table, typename Stream>
StreamOpening open(std::unique_ptr<ByteSource> file) {
  const Table* library = loadLibrary<Table>();
  if (library == nullptr) return {nullptr, "missing"};
  return {std::make_unique<Stream>(*library, std::move(file)), ""};
}

// An xz file with several blocks is read by block, any other in order.
StreamOpening openXz(std::unique_ptr<ByteSource> file) {
  const LzmaFunctions* lzma = loadLibrary<LzmaFunctions>();
  if (lzma == nullptr) return {nullptr, "missing"};
  // The index has to be read before the file is moved into a stream, as the pointer is null
  // afterwards.
  XzIndex index = readXzIndex(*lzma, *file);
  if (index && lzma->lzma_index_block_count(index.get()) > 1) {
    return {std::make_unique<XzBlocks>(*lzma, std::move(file), std::move(index)), ""};
  }
  // Stays empty without a usable index. XzStream passes it on through statedSize(), where empty
  // means that the size is not known in advance.
  std::optional<std::uint64_t> size;
  if (index) size = lzma->lzma_index_uncompressed_size(index.get());
  return {std::make_unique<XzStream>(*lzma, std::move(file), size), ""};
}

}  // namespace

Compression recogniseCompression(ByteSource& file) {
  if (startsWith(file, "\x1f\x8b", 2)) return Compression::kGzip;
  // The literal is split because a hex escape takes every hex digit that follows: written as one,
  // \xfd7 would be read as a single escape. The signature's closing zero byte is compared too,
  // hence the length of 6.
  if (startsWith(file,
                 "\xfd"
                 "7zXZ\x00",
                 6))
    return Compression::kXz;
  if (startsWith(file, "BZh", 3)) return Compression::kBzip2;
  return Compression::kNone;
}

// kNone shares the gzip answer, so the result does not tell whether the file is compressed at all.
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

// kNone is not refused but opened as gzip, so a caller has to sort out uncompressed files first.
// The compression is taken as given; the signature is not checked again.
StreamOpening openCompressedStream(std::unique_ptr<ByteSource> file, Compression compression) {
  switch (compression) {
    case Compression::kXz:
      return openXz(std::move(file));
    case Compression::kBzip2:
      return open<Bzip2, Bzip2Stream>(std::move(file));
    case Compression::kGzip:
    case Compression::kNone:
      break;
  }
  return open<ZlibFunctions, GzipStream>(std::move(file));
}

}  // namespace kelmora::platform
