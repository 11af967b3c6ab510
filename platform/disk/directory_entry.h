// SPDX-License-Identifier: GPL-3.0-or-later
// One entry of a directory as DOS sees it: the 8.3 name, the attribute byte,
// the packed stamps and the size, as a FAT volume stores it and as every
// drive gives it.
#pragma once

#include <cstdint>
#include <string>

namespace kelmora::platform {

struct DirectoryEntry {
  std::string name;  // 8.3 form without blanks, upper case, for example "COMMAND.COM"
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;  // packed as DOS packs it
  std::uint16_t date = 0;
  std::uint32_t size = 0;
};

}  // namespace kelmora::platform
