// DOS services.
#include "runtime/dos_services.h"

namespace kelmora::runtime {

std::uint16_t FoundFile::time() const { return 0; }
std::uint16_t FoundFile::date() const { return 0; }
std::uint32_t FoundFile::size() const { return 0; }
std::uint16_t dosCall(std::uint16_t, std::uint16_t) { return 0; }
std::uint16_t dosResultAX() { return 0; }
const RegisterBlock& dosResult() {
  static RegisterBlock block;
  return block;
}
std::uint8_t lowByte(std::uint16_t value) { return value & 0xFF; }
std::uint8_t highByte(std::uint16_t value) { return (value >> 8) & 0xFF; }
TextValue commandTail() { return nullptr; }
TextValue findFile(TextValue path, std::uint16_t) {
  textRelease(path);
  return nullptr;
}
const FoundFile& foundFile() {
  static FoundFile file;
  return file;
}
std::int32_t foundSize() { return 0; }
std::uint16_t foundDate() { return 0; }
std::uint16_t foundTime() { return 0; }
TextValue dateText(std::uint16_t) { return textNew(0); }
TextValue timeText(std::uint16_t) { return textNew(0); }
void resetDosServices() {}

}  // namespace kelmora::runtime
