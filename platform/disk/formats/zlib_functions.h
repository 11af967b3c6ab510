// SPDX-License-Identifier: GPL-3.0-or-later
// The functions of zlib that the gzip decoder and QCOW's compressed clusters
// use: one table, so the library is looked up once however many readers use it.
#pragma once

#include <zlib.h>

#include <array>

#include "platform/shared_library.h"

namespace kelmora::platform {

struct ZlibFunctions {
  static constexpr Library kLibrary = Library::kZlib;
  KELMORA_LIBRARY_FUNCTION(inflateInit2_);
  KELMORA_LIBRARY_FUNCTION(inflate);
  KELMORA_LIBRARY_FUNCTION(inflateReset);
  KELMORA_LIBRARY_FUNCTION(inflateEnd);
  std::array<Symbol, 4> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(inflateInit2_), KELMORA_LIBRARY_SYMBOL(inflate),
            KELMORA_LIBRARY_SYMBOL(inflateReset), KELMORA_LIBRARY_SYMBOL(inflateEnd)};
  }
};

}  // namespace kelmora::platform
