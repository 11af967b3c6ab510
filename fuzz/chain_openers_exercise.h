// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the chain openers' fuzz target and its replay test: a byte
// string unpacked into a folder of files (an image with its parents,
// extents or segments), the first opened through the table of formats by
// its path, so that the files beside it are looked for and opened, its disk
// read through and its FAT root listed.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "fuzz/disk_formats_exercise.h"
#include "platform/disk/formats/disk_format.h"
#include "platform/drives/image_drive.h"

namespace kelmora::platform::fuzzing {

// The names a packed folder's files take: those the chains made by
// scripts/make-chain-seeds.sh store for one another.
inline constexpr std::array<const char*, 14> kChainNames = {
    "disk.vmdk", "disk-s001.vmdk", "disk-s002.vmdk", "disk-flat.vmdk", "disk-f001.vmdk",
    "base.vmdk", "disk.qcow2",     "base.qcow2",     "base.img",       "disk.E01",
    "disk.E02",  "disk.E03",       "disk.vhd",       "base.vhd"};

struct PackedFile {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

// The files of a packed folder: each a name's number (one byte, taken modulo
// the names), its length (three bytes, little-endian) and its bytes; a file
// cut short by the end of the string keeps what there is. At most eight.
inline std::vector<PackedFile> unpackFolder(std::span<const std::uint8_t> packed) {
  std::vector<PackedFile> files;
  std::size_t at = 0;
  while (at + 4 <= packed.size() && files.size() < 8) {
    const std::size_t length =
        packed[at + 1] | std::size_t{packed[at + 2]} << 8 | std::size_t{packed[at + 3]} << 16;
    const std::size_t start = at + 4;
    const std::size_t taken = std::min(length, packed.size() - start);
    files.push_back({kChainNames[packed[at] % kChainNames.size()], packed.subspan(start, taken)});
    at = start + taken;
  }
  return files;
}

// Writes the packed folder's files into a new folder under TMPDIR, calls
// `use(path, folder)` with the path of the first, and removes the folder
// again; true without a call when there is no file or no folder.
template <typename Use>
bool withPackedFolder(std::span<const std::uint8_t> packed, Use use) {
  const std::vector<PackedFile> files = unpackFolder(packed);
  if (files.empty()) return true;
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelmora-chain-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return true;
  const std::filesystem::path folder(pattern);
  for (const PackedFile& file : files) {
    std::ofstream out(folder / file.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
  }
  const bool result = use((folder / files.front().name).string(), folder.string());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

// The image at `path` opened through the table of formats as the user's.
inline DiskOpening openChain(const std::string& path) {
  ByteSourceOpening file = openFileByteSource(path);
  if (!file.source) return {nullptr, "", path + " cannot be opened"};
  return openDisk(std::move(file.source),
                  DiskContext{.path = path, .depth = 0, .entry = "", .inMemory = false});
}

// False when an invariant breaks: a refusal must be one line naming a file
// of the folder, a disk must read the same twice and its listing stay
// plausible.
inline bool exerciseChainOpeners(std::span<const std::uint8_t> packed) {
  return withPackedFolder(packed, [](const std::string& path, const std::string& folder) {
    DiskOpening opening = openChain(path);
    if (!opening.disk) {
      return opening.error.rfind(folder + "/", 0) == 0 &&
             opening.error.find('\n') == std::string::npos;
    }
    if (opening.format == "raw") return true;
    if (!readThrough(*opening.disk)) return false;
    DriveOpening drive = openImageDrive(std::move(opening.disk), path, std::nullopt);
    if (!drive.drive) return true;
    auto root = drive.drive->readDirectory({});
    return !root || plausibleListing(*root);
  });
}

}  // namespace kelmora::platform::fuzzing
