// SPDX-License-Identifier: GPL-3.0-or-later
// The boot sector's fields in each form of parameter block: where it ends,
// the serial and label only with the extended signature.
#include "content/boot_sector_fields.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmora::content {
namespace {

struct Case {
  const char* name;
  bool fat32Form;
  bool extended;
  std::size_t bpbEnd;
  const char* serial;
  const char* label;
};

TEST(BootSectorFields, EachFormOfParameterBlock) {
  const Case cases[] = {
      {"ClassicWithoutExtension", false, false, 0x24, "", ""},
      {"ClassicExtended", false, true, 0x3E, "0A1B-2C3D", "SYSTEM"},
      {"Fat32WithoutExtension", true, false, 0x5A, "", ""},
      {"Fat32Extended", true, true, 0x5A, "0A1B-2C3D", "SYSTEM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> sector(512, 0);
    const char oem[] = "IBM  3.3";
    std::copy(oem, oem + 8, sector.begin() + 3);
    if (!c.fat32Form) sector[0x16] = 9;  // sectors per FAT: the classic block
    const std::size_t signature = c.fat32Form ? 0x42 : 0x26;
    if (c.extended) {
      sector[signature] = 0x29;
      const std::uint8_t serial[] = {0x3D, 0x2C, 0x1B, 0x0A};
      std::copy(serial, serial + 4, sector.begin() + static_cast<long>(signature) + 1);
      const char label[] = "SYSTEM     ";
      std::copy(label, label + 11, sector.begin() + static_cast<long>(signature) + 5);
    }
    const auto fields = readBootSectorFields(sector);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->oemName, "IBM  3.3");
    EXPECT_EQ(fields->fat32Form, c.fat32Form);
    EXPECT_EQ(fields->extended, c.extended);
    EXPECT_EQ(fields->bpbEnd, c.bpbEnd);
    EXPECT_EQ(fields->serial, c.serial);
    EXPECT_EQ(fields->label, c.label);
  }
  EXPECT_EQ(readBootSectorFields(std::vector<std::uint8_t>(511, 0)), std::nullopt);
}

}  // namespace
}  // namespace kelmora::content
