// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): what the content tests compare with and change
// in images made by the real tools: the SHA-256 mtools gives a file, the
// SHA-256 of byte ranges of an image, a FAT12 floppy's root entries and FAT.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fat_image_fixture.h"

namespace kelmora::testing {

// The SHA-256 mtools gives a file of the image ("IMG" or "IMG@@OFFSET").
inline std::string mcopyDigest(const std::string& image, const std::string& file) {
  std::string output;
  const std::string error = runTool(
      {"/bin/sh", "-c", "mcopy -n -i '" + image + "' '::/" + file + "' - | sha256sum"}, &output);
  if (!error.empty()) return error;
  return output.substr(0, output.find(' '));
}

// Where a FAT12 floppy's parts lie and a root entry's first cluster, from
// the image's own bytes.
struct FloppyPlaces {
  std::size_t fatStart = 0;
  std::size_t fatBytes = 0;
  std::size_t fatCount = 0;
  std::size_t rootStart = 0;
  std::size_t rootEntries = 0;
};

inline FloppyPlaces placesOf(const std::vector<std::uint8_t>& image) {
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(image[at] | image[at + 1] << 8);
  };
  FloppyPlaces places;
  places.fatStart = le16(14) * 512;
  places.fatBytes = le16(22) * 512;
  places.fatCount = image[16];
  places.rootStart = places.fatStart + places.fatCount * places.fatBytes;
  places.rootEntries = le16(17);
  return places;
}

// The offset of the root entry named `name11` (11 bytes, blank padded).
inline std::size_t rootEntryOffset(const std::vector<std::uint8_t>& image,
                                   const std::string& name11) {
  const FloppyPlaces places = placesOf(image);
  for (std::size_t i = 0; i < places.rootEntries; ++i) {
    const std::size_t at = places.rootStart + 32 * i;
    if (std::equal(name11.begin(), name11.end(), image.begin() + static_cast<long>(at))) return at;
  }
  return 0;
}

// Sets FAT12 entry `cluster` to `value` in every copy of the FAT.
inline void setFat12(std::vector<std::uint8_t>& image, std::uint32_t cluster, std::uint32_t value) {
  const FloppyPlaces places = placesOf(image);
  for (std::size_t copy = 0; copy < places.fatCount; ++copy) {
    const std::size_t at = places.fatStart + copy * places.fatBytes + cluster * 3 / 2;
    if ((cluster & 1) == 0) {
      image[at] = static_cast<std::uint8_t>(value);
      image[at + 1] = static_cast<std::uint8_t>((image[at + 1] & 0xF0) | (value >> 8));
    } else {
      image[at] = static_cast<std::uint8_t>((image[at] & 0x0F) | ((value & 0x0F) << 4));
      image[at + 1] = static_cast<std::uint8_t>(value >> 4);
    }
  }
}

// The SHA-256 of the bytes [from, to) of each range of a file, in order,
// as sha256sum gives it of what dd cuts out.
inline std::string rangesDigest(const std::string& file,
                                const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  std::string pipeline = "(";
  for (const auto& [from, to] : ranges) {
    pipeline += "dd if='" + file + "' bs=1 skip=" + std::to_string(from) +
                " count=" + std::to_string(to - from) + " 2>/dev/null; ";
  }
  pipeline += ") | sha256sum";
  std::string output;
  const std::string error = runTool({"/bin/sh", "-c", pipeline}, &output);
  if (!error.empty()) return error;
  return output.substr(0, output.find(' '));
}

}  // namespace kelmora::testing
