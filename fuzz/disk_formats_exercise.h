// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the disk formats' fuzz target and its replay test: recognises a
// byte string's format, opens the disk it holds, reads it through in pieces
// and lists the FAT volume on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/image_fuzz_exercise.h"
#include "platform/disk/formats/disk_format.h"
#include "platform/drives/image_drive.h"

namespace kelmora::platform::fuzzing {

// Reads the disk in odd-sized pieces: the first 256 KiB whole, then pieces
// spread over the rest (a disk may claim terabytes), each twice. False when
// a second reading differs.
inline bool readThrough(ByteSource& disk) {
  constexpr std::uint64_t kPiece = 4099;
  constexpr std::uint64_t kWhole = 256 * 1024;
  const std::uint64_t size = disk.size();
  std::vector<std::uint64_t> starts;
  for (std::uint64_t at = 0; at < std::min(size, kWhole); at += kPiece) starts.push_back(at);
  for (std::uint64_t step = 1; step <= 64 && size > kWhole; ++step) {
    starts.push_back(kWhole + (size - kWhole) / 64 * (step - 1));
  }
  if (size >= 512) starts.push_back(size - 512);
  std::vector<std::uint8_t> first(kPiece), second(kPiece);
  for (std::uint64_t at : starts) {
    std::size_t length = static_cast<std::size_t>(std::min(kPiece, size - at));
    bool once = disk.read(at, std::span(first).first(length));
    bool twice = disk.read(at, std::span(second).first(length));
    if (once != twice) return false;
    if (once && !std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(length),
                            second.begin())) {
      return false;
    }
  }
  // Nothing past the end can be read.
  std::uint8_t byte = 0;
  return !disk.read(size, std::span(&byte, 1));
}

// False when an invariant breaks: a refusal must be one line naming the file
// (and, for the readers here, the format), a disk must read the same twice
// and its listings stay plausible.
inline bool exerciseDiskFormats(std::span<const std::uint8_t> bytes) {
  DiskOpening opening =
      openDisk(std::make_unique<SpanByteSource>(bytes),
               DiskContext{.path = "fuzz", .depth = 0, .entry = "", .inMemory = false});
  if (!opening.disk) {
    // One line that starts with the file's name; the readers fuzzed here also
    // name their format.
    if (opening.error.rfind("fuzz", 0) != 0 || opening.error.find('\n') != std::string::npos) {
      return false;
    }
    for (const char* own : {"VDI", "ImageDisk", "TeleDisk", "CopyQM"}) {
      if (opening.format == own &&
          opening.error.find(opening.format + " image ") == std::string::npos) {
        return false;
      }
    }
    return true;
  }
  if (opening.format == "raw") return true;
  if (!readThrough(*opening.disk)) return false;
  DriveOpening drive = openImageDrive(std::move(opening.disk), "fuzz", std::nullopt);
  if (!drive.drive) return true;
  auto root = drive.drive->readDirectory({});
  if (root && !plausibleListing(*root)) return false;
  for (const DirectoryEntry& entry : root.value_or(std::vector<DirectoryEntry>{})) {
    if ((entry.attributes & 0x10) == 0) continue;
    auto sub = drive.drive->readDirectory({entry.name});
    if (sub && !plausibleListing(*sub)) return false;
    break;
  }
  return true;
}

}  // namespace kelmora::platform::fuzzing
