// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-32C (Castagnoli), the check value of VHDX headers and region tables,
// with the processor's crc32 instruction where it has one.
#pragma once

#include <cstdint>
#include <span>

namespace kelmora::platform {

// The CRC-32C of the bytes (initial value and final xor all ones); given the
// CRC-32C of the bytes before them, that of the whole run.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t before = 0);

}  // namespace kelmora::platform
