// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard line input through the system's buffered input: a prompt, then a
// finished line of at most 251 characters.
#pragma once

#include <cstdint>

#include "runtime/text_value.h"

namespace kelmora::runtime {

inline constexpr int kInputCapacity = 252;  // characters including the CR

// buffer must hold kInputCapacity bytes; returns the line's length.
int inputLine(TextValue prompt, char* buffer, std::int16_t blankAfterPrompt);
void inputText(TextValue prompt, TextVar& variable);

}  // namespace kelmora::runtime
