// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): the content layer's own image volume over a disk
// held in any byte source (memory, a pattern, one that fails chosen reads),
// chosen as a drive chooses it, and a byte source that counts the reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "content/image_volume.h"
#include "content/volume.h"
#include "platform/disk/byte_source.h"
#include "platform/disk/partition_table.h"
#include "platform/drives/image_drive.h"

namespace kelmora::testing {

// The volume of `disk` in partition `partition` (numbered as the table gives
// them, 0 the whole disk), or the drive's own choice when none; null when
// there is no FAT volume there.
inline std::unique_ptr<content::Volume> openMemoryVolume(std::shared_ptr<platform::ByteSource> disk,
                                                         std::optional<int> partition) {
  const platform::VolumeChoice choice = platform::chooseVolume(*disk, "image", partition);
  if (!choice.layout) return nullptr;
  auto table = choice.partition ? platform::readPartitionTable(*disk) : std::nullopt;
  return content::openImageVolume(std::move(disk), choice, "raw", "image", std::move(table));
}

// Counts the reads made of the source below it.
class CountingByteSource final : public platform::ByteSource {
 public:
  explicit CountingByteSource(std::unique_ptr<platform::ByteSource> under)
      : under_(std::move(under)) {}

  std::uint64_t reads = 0;

  std::uint64_t size() const override { return under_->size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    ++reads;
    return under_->read(offset, buffer);
  }

 private:
  std::unique_ptr<platform::ByteSource> under_;
};

}  // namespace kelmora::testing
