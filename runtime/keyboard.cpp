// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard line input: the prompt through writeChars, the line through the
// system's buffered keyboard input, then the runtime's own line feed.
#include "runtime/keyboard.h"

#include <cstring>

#include "runtime/console.h"
#include "runtime/runtime_platform.h"

namespace kelmora::runtime {

namespace {
constexpr TextConstant kDefaultPrompt("?");
constexpr std::size_t kLineMaximum = kInputCapacity - 1;
}  // namespace

int inputLine(TextValue prompt, char* buffer, std::int16_t blankAfterPrompt) {
  const TextValue shown = prompt.isNull() ? kDefaultPrompt.value() : prompt;
  writeChars(shown.chars(), textPeekLength(shown));
  if (blankAfterPrompt != 0) writeChars(" ", 1);

  // DOS 0Ah: capacity, count typed, then the characters and the CR.
  std::uint8_t request[2 + kInputCapacity] = {kInputCapacity, 0};
  boundConsole().bufferedInput(request);
  std::size_t length = request[1];
  if (length > kLineMaximum) length = kLineMaximum;
  std::memcpy(buffer, request + 2, length);
  buffer[length] = 0;

  writeChars("\n", 1);
  return static_cast<int>(length);
}

void inputText(TextValue prompt, TextVar& variable) {
  char line[kInputCapacity];
  const int length = inputLine(prompt, line, 1);
  // The line as a block of its own that is not a temporary, so that textAssign
  // stores a copy of it.
  std::uint8_t block[kTextHeaderBytes + kInputCapacity] = {};
  block[0] = static_cast<std::uint8_t>((length >> 8) & 0x3F);
  block[1] = static_cast<std::uint8_t>(length & 0xFF);
  std::memcpy(block + kTextHeaderBytes, line, static_cast<std::size_t>(length) + 1);
  textAssign(variable, TextValue(block));
  textRelease(prompt);
}

}  // namespace kelmora::runtime
