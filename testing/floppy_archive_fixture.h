// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a raw 1.44 MB FAT floppy with a few files, and
// the floppy archives dsktrans writes from it (ImageDisk, TeleDisk, CopyQM).
#pragma once

#include <string>

#include "testing/fat_image_fixture.h"
#include "testing/image_bytes.h"

namespace kelmora::testing {

// Files of patterned bytes beside long runs of zeros and of F6h (the
// formatted but unused sectors), so that every encoding the tools choose
// appears: stored sectors, filled sectors and runs.
inline std::string makeArchiveSourceFloppy(const std::string& path) {
  const Stamp stamp{1990, 4, 9, 14, 30, 10};
  std::string error = makeFloppyImage(path,
                                      {{"COMMAND.COM", 37557, stamp, 0x20},
                                       {"DOS", 0, stamp, 0x10},
                                       {"DOS/FORMAT.COM", 22923, stamp, 0x21}},
                                      "ARCHIVED");
  if (!error.empty()) return error;
  // The free sectors of the last cylinders as a freshly formatted disk has them.
  std::vector<std::uint8_t> bytes = fileBytes(path);
  std::fill(bytes.end() - 36 * 512, bytes.end(), std::uint8_t{0xF6});
  writeBytes(path, bytes);
  return "";
}

// dsktrans from the raw floppy to `type` (imd, tele or copyqm).
inline std::string archiveFloppy(const std::string& raw, const std::string& type,
                                 const std::string& archive) {
  return runTool({"dsktrans", "-itype", "raw", "-otype", type, raw, archive});
}

}  // namespace kelmora::testing
