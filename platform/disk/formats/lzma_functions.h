// SPDX-License-Identifier: GPL-3.0-or-later
// The functions of liblzma that the xz decoders use: the stream decoder read
// in order, and the index and block decoders that reach one block directly.
#pragma once

#include <lzma.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/shared_library.h"

namespace kelmora::platform {

// The most memory the xz decoder may take: a stream whose dictionary needs
// more is refused.
inline constexpr std::uint64_t kXzMemoryLimit = 256ull * 1024 * 1024;

// Why such a stream is refused, for the user.
inline std::string xzMemoryRefusal() {
  return "it is an xz stream whose dictionary needs more than " +
         std::to_string(kXzMemoryLimit / (1024 * 1024)) + " MiB of memory to unpack";
}

struct LzmaFunctions {
  static constexpr Library kLibrary = Library::kLzma;
  KELMORA_LIBRARY_FUNCTION(lzma_stream_decoder);
  KELMORA_LIBRARY_FUNCTION(lzma_code);
  KELMORA_LIBRARY_FUNCTION(lzma_end);
  KELMORA_LIBRARY_FUNCTION(lzma_file_info_decoder);
  KELMORA_LIBRARY_FUNCTION(lzma_index_uncompressed_size);
  KELMORA_LIBRARY_FUNCTION(lzma_index_block_count);
  KELMORA_LIBRARY_FUNCTION(lzma_index_end);
  KELMORA_LIBRARY_FUNCTION(lzma_index_iter_init);
  KELMORA_LIBRARY_FUNCTION(lzma_index_iter_locate);
  KELMORA_LIBRARY_FUNCTION(lzma_index_iter_next);
  KELMORA_LIBRARY_FUNCTION(lzma_block_header_decode);
  KELMORA_LIBRARY_FUNCTION(lzma_block_compressed_size);
  KELMORA_LIBRARY_FUNCTION(lzma_block_decoder);
  KELMORA_LIBRARY_FUNCTION(lzma_raw_decoder_memusage);
  std::array<Symbol, 14> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(lzma_stream_decoder),
            KELMORA_LIBRARY_SYMBOL(lzma_code),
            KELMORA_LIBRARY_SYMBOL(lzma_end),
            KELMORA_LIBRARY_SYMBOL(lzma_file_info_decoder),
            KELMORA_LIBRARY_SYMBOL(lzma_index_uncompressed_size),
            KELMORA_LIBRARY_SYMBOL(lzma_index_block_count),
            KELMORA_LIBRARY_SYMBOL(lzma_index_end),
            KELMORA_LIBRARY_SYMBOL(lzma_index_iter_init),
            KELMORA_LIBRARY_SYMBOL(lzma_index_iter_locate),
            KELMORA_LIBRARY_SYMBOL(lzma_index_iter_next),
            KELMORA_LIBRARY_SYMBOL(lzma_block_header_decode),
            KELMORA_LIBRARY_SYMBOL(lzma_block_compressed_size),
            KELMORA_LIBRARY_SYMBOL(lzma_block_decoder),
            KELMORA_LIBRARY_SYMBOL(lzma_raw_decoder_memusage)};
  }
};

}  // namespace kelmora::platform
