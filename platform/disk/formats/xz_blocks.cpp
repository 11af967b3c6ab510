// SPDX-License-Identifier: GPL-3.0-or-later
// Reading an xz file's indexes, and decoding one block at a time from the
// compressed offset the index gives for it, with liblzma's block decoder.
#include "platform/disk/formats/xz_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kelmora::platform {

namespace {

// The most memory the indexes of a file may take when they are read; larger
// ones leave the file to be decoded in order.
constexpr std::uint64_t kXzIndexMemoryLimit = 16ull * 1024 * 1024;

}  // namespace

XzIndex readXzIndex(const LzmaFunctions& lzma, ByteSource& file) {
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  if (lzma.lzma_file_info_decoder(&stream, &index, kXzIndexMemoryLimit, file.size()) != LZMA_OK) {
    lzma.lzma_end(&stream);
    return XzIndex(nullptr, XzIndexEnd{&lzma});
  }
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t at = 0;
  XzIndex found(nullptr, XzIndexEnd{&lzma});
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
      found.reset(index);
      break;
    } else if (status != LZMA_OK) {
      break;
    }
  }
  lzma.lzma_end(&stream);
  return found;
}

XzBlocks::XzBlocks(const LzmaFunctions& lzma, std::unique_ptr<ByteSource> file, XzIndex index)
    : lzma_(lzma), input_(std::move(file)), index_(std::move(index)) {
  for (lzma_filter& filter : filters_) filter = {.id = LZMA_VLI_UNKNOWN, .options = nullptr};
}

XzBlocks::~XzBlocks() {
  lzma_.lzma_end(&stream_);
  freeFilters();
}

void XzBlocks::freeFilters() {
  for (lzma_filter& filter : filters_) {
    std::free(filter.options);
    filter = {.id = LZMA_VLI_UNKNOWN, .options = nullptr};
  }
}

StreamStep XzBlocks::next(std::span<std::uint8_t> buffer) {
  stream_.next_out = buffer.data();
  stream_.avail_out = buffer.size();
  while (stream_.avail_out > 0 && !ended_ && !failed_) {
    if (!decoding_) {
      // The first block, or the one after the block just ended.
      if (!current_) {
        if (!startAt(0)) break;
      } else if (lzma_.lzma_index_iter_next(&iter_, LZMA_INDEX_ITER_NONEMPTY_BLOCK)) {
        ended_ = true;
        break;
      } else if (!startBlock()) {
        break;
      }
    }
    const bool more = input_.refill();
    stream_.next_in = more ? input_.start() : nullptr;
    stream_.avail_in = more ? input_.available() : 0;
    // A block cut short runs out of input, and liblzma then says so.
    const lzma_ret status = lzma_.lzma_code(&stream_, LZMA_RUN);
    if (more) input_.consumed(stream_.avail_in);
    if (status == LZMA_STREAM_END) {
      // A step ends with its block, so that no block is begun unasked.
      decoding_ = false;
      if (stream_.avail_out < buffer.size()) break;
    } else if (status != LZMA_OK) {
      failed_ = true;
    }
  }
  return {.length = buffer.size() - stream_.avail_out, .failed = failed_};
}

std::optional<std::uint64_t> XzBlocks::statedSize() const {
  return lzma_.lzma_index_uncompressed_size(index_.get());
}

std::string XzBlocks::failure() const { return tooLarge_ ? xzMemoryRefusal() : ""; }

std::optional<StreamBlock> XzBlocks::blockAt(std::uint64_t offset) const {
  lzma_index_iter iter{};
  lzma_.lzma_index_iter_init(&iter, index_.get());
  if (lzma_.lzma_index_iter_locate(&iter, offset)) return std::nullopt;
  return StreamBlock{.start = iter.block.uncompressed_file_offset,
                     .length = iter.block.uncompressed_size};
}

bool XzBlocks::restartAt(std::uint64_t offset) {
  ended_ = false;
  failed_ = false;
  decoding_ = false;
  return startAt(offset);
}

std::optional<StreamBlock> XzBlocks::currentBlock() const { return current_; }

bool XzBlocks::startAt(std::uint64_t offset) {
  lzma_.lzma_index_iter_init(&iter_, index_.get());
  if (lzma_.lzma_index_iter_locate(&iter_, offset)) {
    current_.reset();
    ended_ = true;
    return false;
  }
  return startBlock();
}

bool XzBlocks::startBlock() {
  current_ = StreamBlock{.start = iter_.block.uncompressed_file_offset,
                         .length = iter_.block.uncompressed_size};
  ++blocksStarted_;
  failed_ = true;  // until the block is set up
  ByteSource& file = input_.file();
  const std::uint64_t at = iter_.block.compressed_file_offset;
  std::array<std::uint8_t, LZMA_BLOCK_HEADER_SIZE_MAX> header{};
  // The first byte gives the header's size; zero would begin an index.
  if (!rangeInside(at, 1, file.size()) || !file.read(at, std::span(header).first(1)) ||
      header[0] == 0) {
    return false;
  }
  const std::uint32_t headerSize = lzma_block_header_size_decode(header[0]);
  if (headerSize > iter_.block.total_size || !rangeInside(at, headerSize, file.size()) ||
      !file.read(at, std::span(header).first(headerSize))) {
    return false;
  }
  freeFilters();
  block_ = lzma_block{};
  block_.version = 1;
  block_.check = iter_.stream.flags->check;
  block_.header_size = headerSize;
  block_.filters = filters_.data();
  if (lzma_.lzma_block_header_decode(&block_, nullptr, header.data()) != LZMA_OK) return false;
  // The header's sizes, when it states them, agree with the index's.
  const std::uint64_t size = iter_.block.uncompressed_size;
  bool usable = lzma_.lzma_block_compressed_size(&block_, iter_.block.unpadded_size) == LZMA_OK &&
                (block_.uncompressed_size == LZMA_VLI_UNKNOWN || block_.uncompressed_size == size);
  block_.uncompressed_size = size;
  const std::uint64_t memory = lzma_.lzma_raw_decoder_memusage(filters_.data());
  tooLarge_ = tooLarge_ || (usable && memory != UINT64_MAX && memory > kXzMemoryLimit);
  usable =
      usable && memory <= kXzMemoryLimit && lzma_.lzma_block_decoder(&stream_, &block_) == LZMA_OK;
  // The decoder has taken what it needs from the filter options.
  freeFilters();
  if (!usable) return false;
  input_.seek(at + headerSize, at + iter_.block.total_size);
  failed_ = false;
  decoding_ = true;
  return true;
}

}  // namespace kelmora::platform
