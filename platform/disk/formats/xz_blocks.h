// SPDX-License-Identifier: GPL-3.0-or-later
// An xz file read by block: its index tells which block holds an offset and
// where that block's compressed bytes are, so a read far into the file
// decodes only the blocks it reaches.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/compressed_input.h"
#include "platform/disk/formats/lzma_functions.h"
#include "platform/disk/formats/unpacked_file.h"

namespace kelmora::platform {

// Frees an xz index with the library that made it.
struct XzIndexEnd {
  const LzmaFunctions* lzma = nullptr;
  void operator()(lzma_index* index) const { lzma->lzma_index_end(index, nullptr); }
};
using XzIndex = std::unique_ptr<lzma_index, XzIndexEnd>;

// The index of every xz stream in the file, from their footers and indexes
// (liblzma seeks back from the end), so sizes and blocks are known without
// decoding; null when an index is damaged or too large.
XzIndex readXzIndex(const LzmaFunctions& lzma, ByteSource& file);

// The unpacked bytes of an xz file whose index holds several blocks: in
// order from the first block on, or from the start of any block after
// restartAt(). A damaged block fails on its own; the others stay readable.
class XzBlocks : public ByteStream {
 public:
  XzBlocks(const LzmaFunctions& lzma, std::unique_ptr<ByteSource> file, XzIndex index);
  ~XzBlocks() override;
  XzBlocks(const XzBlocks&) = delete;
  XzBlocks& operator=(const XzBlocks&) = delete;

  StreamStep next(std::span<std::uint8_t> buffer) override;
  std::optional<std::uint64_t> statedSize() const override;
  std::string failure() const override;
  std::optional<StreamBlock> blockAt(std::uint64_t offset) const override;
  bool restartAt(std::uint64_t offset) override;
  std::optional<StreamBlock> currentBlock() const override;

  // How many times a block's decoding has been started (for tests).
  std::uint64_t blocksStarted() const { return blocksStarted_; }

 private:
  // Moves to the block holding `offset` and starts it; false when there is
  // none or it cannot be started.
  bool startAt(std::uint64_t offset);
  // Starts decoding the block the iterator is at: its header read and
  // checked, its decoder set up, its compressed bytes fed from then on.
  bool startBlock();
  // Frees the filter options a block header decoded into.
  void freeFilters();

  const LzmaFunctions& lzma_;
  CompressedInput input_;
  XzIndex index_;
  lzma_index_iter iter_{};
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters_{};
  lzma_block block_{};  // the decoder keeps a pointer to it
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::optional<StreamBlock> current_;
  std::uint64_t blocksStarted_ = 0;
  bool decoding_ = false;  // a block is started and not at its end
  bool ended_ = false;     // past the last block
  bool failed_ = false;
  bool tooLarge_ = false;
};

}  // namespace kelmora::platform
