// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-32C against its published check value and the table-driven sum.
#include "platform/disk/formats/crc32c.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::platform {
namespace {

std::uint32_t ofText(const std::string& text) {
  return crc32c(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Crc32c, GivesThePublishedValues) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"nothing", "", 0x00000000},
      {"the check string", "123456789", 0xe3069283},
      {"32 zero bytes", std::string(32, '\0'), 0x8a9136aa},
      {"32 bytes of FFh", std::string(32, '\xff'), 0x62a8ab43},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(ofText(row.text), row.crc) << row.name;
  }
}

TEST(Crc32c, LengthsAroundTheEightByteStepAgree) {
  // A bytewise reference, so that the tail after the last whole word counts.
  std::vector<std::uint8_t> bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = 0; i < length; ++i) {
      crc ^= bytes[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82f63b78 : 0);
    }
    EXPECT_EQ(crc32c(std::span(bytes).first(length)), ~crc) << "length " << length;
    // The same in two pieces, the second continuing the first's value.
    const std::size_t half = length / 2;
    EXPECT_EQ(
        crc32c(std::span(bytes).subspan(half, length - half), crc32c(std::span(bytes).first(half))),
        ~crc)
        << "length " << length << " in two";
  }
}

}  // namespace
}  // namespace kelmora::platform
