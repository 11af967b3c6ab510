// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's thin layer over DOS: a general function call keeping the
// registers it returns, the command tail, the search for a directory entry
// with the record of what was found, and the packed stamps as text.
#pragma once

#include <array>
#include <cstdint>

#include "platform/find_data.h"
#include "runtime/text_value.h"

namespace kelmora::runtime {

struct RegisterBlock {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  std::uint16_t carry = 0;
  std::uint16_t flags = 0;
};

// The find-data block that find first fills.
struct FoundFile {
  std::array<std::uint8_t, platform::kFindDataSize> bytes{};
  std::uint8_t attribute() const { return bytes[platform::find_data::kAttribute]; }
  std::uint16_t time() const { return platform::find_data::time(bytes); }
  std::uint16_t date() const { return platform::find_data::date(bytes); }
  std::uint32_t size() const { return platform::find_data::size(bytes); }
  const char* name() const { return platform::find_data::name(bytes); }
};

std::uint16_t dosCall(std::uint16_t function, std::uint16_t dx);
std::uint16_t dosResultAX();
const RegisterBlock& dosResult();
std::uint8_t lowByte(std::uint16_t value);
std::uint8_t highByte(std::uint16_t value);
TextValue commandTail();
TextValue findFile(TextValue path, std::uint16_t attributeMask);
const FoundFile& foundFile();
std::int32_t foundSize();
std::uint16_t foundDate();
std::uint16_t foundTime();
TextValue dateText(std::uint16_t packedDate);
TextValue timeText(std::uint16_t packedTime);
// Back to the state at program start (all zero), for initRuntime and tests.
void resetDosServices();

}  // namespace kelmora::runtime
