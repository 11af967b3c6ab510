// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the library-backed formats' fuzz target and its replay test:
// opens a byte string as a container held in memory (so VHD, VHDX, VMDK,
// QCOW, EWF and archives reach their libraries through an in-memory copy),
// reads sectors of the disk it yields and lists the FAT root on it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/disk_format.h"
#include "platform/drives/image_drive.h"

namespace kelmora::platform::fuzzing {

// False when an opened disk breaks the byte-source contract: a read past
// its end succeeds, or an opening has neither a disk nor a reason.
inline bool exerciseLibraryFormats(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  DiskOpening opening =
      openDisk(std::make_unique<MemoryByteSource>(std::move(copy)),
               DiskContext{.path = "fuzz", .depth = 0, .entry = "", .inMemory = true});
  if (!opening.disk) return !opening.error.empty();
  ByteSource& disk = *opening.disk;
  std::array<std::uint8_t, 512> sector{};
  const std::uint64_t size = disk.size();
  for (std::uint64_t offset : {std::uint64_t{0}, size / 2, size >= 512 ? size - 512 : 0}) {
    if (rangeInside(offset, sector.size(), size)) disk.read(offset, sector);
  }
  if (disk.read(size, std::span(sector.data(), 1))) return false;
  DriveOpening drive = openImageDrive(std::move(opening.disk), "fuzz", std::nullopt);
  if (drive.drive) drive.drive->readDirectory({});
  return true;
}

}  // namespace kelmora::platform::fuzzing
