// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the boot sector's named fields at their fixed offsets.
#include "content/boot_sector_fields.h"

#include <cstdio>

#include "platform/disk/byte_order.h"

namespace kelmora::content {

namespace {

constexpr std::size_t kSectorSize = 512;
constexpr std::uint8_t kExtendedSignature = 0x29;

// The extended block's layout in each form: the signature, then the serial
// four bytes on and the label eight on, 11 bytes.
struct ExtendedPlace {
  std::size_t signature;
  std::size_t bpbEnd;
};
constexpr ExtendedPlace kClassic{0x26, 0x3E};
constexpr ExtendedPlace kFat32{0x42, 0x5A};

std::string trimmed(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

std::optional<BootSectorFields> readBootSectorFields(std::span<const std::uint8_t> sector) {
  if (sector.size() < kSectorSize) return std::nullopt;
  BootSectorFields fields;
  fields.oemName = trimmed(sector.subspan(3, 8));
  fields.fat32Form = platform::le16(sector, 0x16) == 0;
  const ExtendedPlace place = fields.fat32Form ? kFat32 : kClassic;
  if (fields.fat32Form) fields.bpbEnd = kFat32.bpbEnd;
  if (sector[place.signature] != kExtendedSignature) return fields;
  fields.extended = true;
  fields.bpbEnd = place.bpbEnd;
  const std::uint32_t serial = platform::le32(sector, place.signature + 1);
  char text[10] = {};
  std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  fields.serial = text;
  fields.label = trimmed(sector.subspan(place.signature + 5, 11));
  return fields;
}

}  // namespace kelmora::content
