// Console output and screen operations.
#include "runtime/console.h"

namespace kelmora::runtime {

void writeChars(const char*, int) {}
void newLine() {}
void printLine(const char*) {}
void printText(TextValue value) { textRelease(value); }
std::uint16_t getCursor() { return 0; }
void setCursor(std::uint8_t, std::uint8_t) {}
void clearScreen() {}
void cursorUp() {}
void clearToLineEnd() {}
void clearBelowCursor() {}
void printReverse(TextValue value) { textRelease(value); }
void printBlinking(TextValue value) { textRelease(value); }

namespace print_detail {
void printPlain(const char*) {}
void printNumber(std::int32_t) {}
void printReal(double) {}
void printBlank() {}
}  // namespace print_detail

}  // namespace kelmora::runtime
