// SPDX-License-Identifier: GPL-3.0-or-later
// Files reached through the numbers 1 to 20: open, close, and the choice of
// the current input file.
#pragma once

#include <cstdint>

#include "runtime/text_value.h"

namespace kelmora::runtime {

class FileStream;

inline constexpr int kFileNumbers = 20;

// Empties every file slot without closing anything (program start).
void resetFileTable();
void openFile(TextValue name, std::int16_t recordLength, std::int16_t fileNumber,
              std::int16_t bufferBlocks, std::int16_t mode);
void closeFile(std::int16_t fileNumber);
void closeAllFiles();
void selectInputFile(std::int16_t fileNumber);

// The current input file, for the field reader: its number and stream.
struct InputFile {
  int fileNumber = 0;
  FileStream* stream = nullptr;
};
// "FU" when no file is selected or the selected one has been closed.
InputFile currentInputFile();

}  // namespace kelmora::runtime
