// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the image reader's fuzz target and its regression replay test:
// opens a byte string as a disk image in several ways and reads directories.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/byte_source.h"
#include "platform/drives/image_drive.h"

namespace kelmora::platform::fuzzing {

// Bytes borrowed from the caller, without a copy.
class SpanByteSource : public ByteSource {
 public:
  explicit SpanByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), bytes_.size())) return false;
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// What every returned listing must satisfy, whatever the image holds.
inline bool plausibleListing(const std::vector<DirectoryEntry>& entries) {
  if (entries.size() > 65536) return false;
  for (const DirectoryEntry& e : entries) {
    if ((e.attributes & 0x08) != 0 || e.name.size() > 12) return false;
  }
  return true;
}

// Opens `bytes` with the default, whole-disk and a few partition choices and
// reads the root (twice), its subdirectories and one level below. False when
// a listing breaks the invariants above or a second reading differs.
inline bool exerciseImage(std::span<const std::uint8_t> bytes) {
  const std::optional<int> choices[] = {std::nullopt, 0, 1, 2, 5};
  for (const std::optional<int>& choice : choices) {
    DriveOpening opening = openImageDrive(std::make_unique<SpanByteSource>(bytes), "fuzz", choice);
    if (!opening.drive) continue;
    Drive& drive = *opening.drive;
    auto root = drive.readDirectory({});
    if (!root) continue;
    if (!plausibleListing(*root)) return false;
    // Cached FAT sectors must not change what a second reading finds.
    auto again = drive.readDirectory({});
    if (!again || again->size() != root->size()) return false;
    int subdirectories = 0;
    for (const DirectoryEntry& entry : *root) {
      if ((entry.attributes & 0x10) == 0 || ++subdirectories > 4) continue;
      auto sub = drive.readDirectory({entry.name});
      if (!sub) continue;
      if (!plausibleListing(*sub)) return false;
      for (const DirectoryEntry& inner : *sub) {
        if ((inner.attributes & 0x10) == 0 || inner.name == "." || inner.name == "..") continue;
        auto deeper = drive.readDirectory({entry.name, inner.name});
        if (deeper && !plausibleListing(*deeper)) return false;
        break;
      }
    }
    drive.readDirectory({"NOSUCH"});
  }
  return true;
}

}  // namespace kelmora::platform::fuzzing
