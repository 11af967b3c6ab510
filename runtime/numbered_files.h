// Files reached through the numbers 1 to 20: open, close, and the field reader
// of file input lists, whose rules are the data file's lexical format.
#pragma once

#include <cstdint>

#include "runtime/text_value.h"

namespace kelmora::runtime {

inline constexpr int kFileNumbers = 20;

// Empties every file slot without closing anything (program start).
void resetFileTable();
void closeAllFiles();

}  // namespace kelmora::runtime
