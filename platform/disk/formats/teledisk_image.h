// SPDX-License-Identifier: GPL-3.0-or-later
// TeleDisk (.TD0) floppy archives with normal compression: a checked header,
// an optional comment, then track and sector headers with their data blocks,
// read as the disk in the order DOS sees it. Archives with advanced
// compression ("td") are refused by name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/disk/formats/disk_format.h"

namespace kelmora::platform {

// True when the file begins with "TD" or "td".
bool recogniseTeleDisk(ByteSource& file);

DiskOpening openTeleDisk(std::unique_ptr<ByteSource> file, const DiskContext& context);

// The check value of the headers: CRC-16 with polynomial A097h, no
// reflection, starting at 0 (the track and sector headers keep its low byte).
std::uint16_t teleDiskCrc(std::span<const std::uint8_t> bytes);

// Expands a data block (its encoding byte first: 0 raw, 1 a repeated 2-byte
// pattern, 2 runs of literal and repeated fragments) into the sector.
bool decodeTeleDiskBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> sector);

}  // namespace kelmora::platform
