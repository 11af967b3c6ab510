// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's DOS services: the general function call with its result
// block, the command tail, find first into FoundFile, and stamp texts.
#include "runtime/dos_services.h"

#include <cstring>

#include "runtime/runtime_platform.h"

namespace kelmora::runtime {

namespace {

// Two static blocks carry results between calls: dosCall replaces resultBlock as a whole, and
// findFile has DOS write into foundBlock through the transfer address. The accessors show what the
// latest call left there, so a caller reads them before calling again. Functions that return text
// give a new value from textNew or an empty one.
RegisterBlock resultBlock{};
FoundFile foundBlock{};

constexpr std::size_t kTailLength = 0x80;
constexpr std::size_t kTailStart = 0x81;
constexpr std::size_t kLongestTail = 127;

// Three two-digit fields with a separator between them.
TextValue threeFields(unsigned first, unsigned second, unsigned third, char separator) {
  const TextValue text = textNew(8);
  char* out = text.mutableChars();
  const unsigned fields[3] = {first, second, third};
  for (int i = 0; i < 3; ++i) {
    // Field i fills positions 3i and 3i + 1, which leaves 2 and 5 for the separator. The
    // remainders keep the last two digits, so 100 would show as 00.
    out[i * 3] = static_cast<char>('0' + fields[i] / 10 % 10);
    out[i * 3 + 1] = static_cast<char>('0' + fields[i] % 10);
    if (i < 2) out[i * 3 + 2] = separator;
  }
  return text;
}

}  // namespace

// AH is the low byte of the function; only functions that need nothing but
// DX are called this way. An unknown function comes back with carry set.
std::uint16_t dosCall(std::uint16_t function, std::uint16_t dx) {
  // Starting from a zeroed block keeps registers of an earlier call from showing through.
  RegisterBlock result;
  result.dx = dx;
  switch (lowByte(function)) {
    case 0x30:
      result.ax = boundDos().getVersion();
      break;
    case 0x02:
      boundConsole().displayOutput(lowByte(dx));
      result.ax = static_cast<std::uint16_t>(0x0200 | lowByte(dx));
      break;
    default:
      result.ax = platform::dos_error::kInvalidFunction;
      result.carry = 1;
      break;
  }
  // Carry is 0 or 1 and is bit 0 of the flags, giving 0202h or 0203h.
  result.flags = static_cast<std::uint16_t>(0x0202 | result.carry);  // IF and the fixed bit
  resultBlock = result;
  return result.ax;
}

std::uint16_t dosResultAX() { return resultBlock.ax; }
const RegisterBlock& dosResult() { return resultBlock; }
std::uint8_t lowByte(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t highByte(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

TextValue commandTail() {
  const std::uint8_t* psp = boundDos().programSegmentPrefix();
  std::size_t length = psp[kTailLength];
  if (length > kLongestTail) length = kLongestTail;  // never past the tail's area
  const std::uint8_t* tail = psp + kTailStart;
  if (length > 0 && tail[length] == 0) --length;
  // Only leading blanks go: "  c: " becomes "c: ". A tail of nothing but blanks runs down to
  // length 0 and gives the empty value.
  while (length > 0 && *tail == ' ') {
    ++tail;
    --length;
  }
  if (length == 0) return TextValue();
  const TextValue text = textNew(length);
  for (std::size_t i = 0; i < length; ++i) {
    text.mutableChars()[i] = tail[i] == 0 ? ' ' : static_cast<char>(tail[i]);
  }
  return text;
}

TextValue findFile(TextValue path, std::uint16_t attributeMask) {
  if (path.length() == 0) {
    textRelease(path);
    return TextValue();
  }
  platform::Dos& dos = boundDos();
  std::uint8_t* const previous = dos.getTransferAddress();
  dos.setTransferAddress(foundBlock.bytes.data());
  const platform::DosResult result = dos.findFirst(path.chars(), attributeMask);
  // findFile takes over its path and releases it on every way out, but here only after findFirst
  // has used its characters.
  textRelease(path);
  if (result.carry) {
    // Only a failed search puts the earlier address back; after a success DOS keeps pointing at
    // foundBlock, which is static and so stays valid.
    dos.setTransferAddress(previous);
    return TextValue();
  }
  const char* name = foundBlock.name();
  // The bound keeps the count inside the name field even if no zero ends it.
  const std::size_t length = strnlen(name, platform::find_data::kNameBytes);
  if (length == 0) return TextValue();
  const TextValue text = textNew(length);
  std::memcpy(text.mutableChars(), name, length);
  return text;
}

const FoundFile& foundFile() { return foundBlock; }
// Sizes from 2^31 up come out negative: 80000001h reads as -2147483647.
std::int32_t foundSize() { return static_cast<std::int32_t>(foundBlock.size()); }
std::uint16_t foundDate() { return foundBlock.date(); }
std::uint16_t foundTime() { return foundBlock.time(); }

TextValue dateText(std::uint16_t packedDate) {
  // The year field counts from 1980: 19 gives 99, and 20 gives 100, shown as 00.
  return threeFields((packedDate >> 5) & 0x0F, packedDate & 0x1F,
                     (((packedDate >> 9) & 0x7F) + 80) % 100, '/');
}

TextValue timeText(std::uint16_t packedTime) {
  // Seconds are stored in steps of two, so 29 shows as 58.
  return threeFields((packedTime >> 11) & 0x1F, (packedTime >> 5) & 0x3F, (packedTime & 0x1F) * 2,
                     ':');
}

void resetDosServices() {
  resultBlock = RegisterBlock{};
  foundBlock = FoundFile{};
}

}  // namespace kelmora::runtime
