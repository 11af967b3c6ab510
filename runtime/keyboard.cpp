// Keyboard line input.
#include "runtime/keyboard.h"

namespace kelmora::runtime {

int inputLine(TextValue, char* buffer, std::int16_t) {
  buffer[0] = 0;
  return 0;
}
void inputText(TextValue prompt, TextVar&) { textRelease(prompt); }

}  // namespace kelmora::runtime
