// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a content volume over a disk image's bytes held
// in memory (the whole disk, or one partition of it), or a directory drive,
// which counts the sectors read, can make chosen sectors unreadable and can
// stand for a larger disk whose sectors past the bytes read as zeros.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content/volume.h"
#include "platform/disk/byte_source.h"
#include "platform/disk/fat_volume.h"
#include "platform/disk/partition_table.h"

namespace kelmora::testing {

class ImageVolume : public content::Volume {
 public:
  // The volume of the disk `bytes` in partition `partition` (numbered as the
  // table gives them), or the whole disk when none; null when it holds no
  // FAT volume there.
  static std::unique_ptr<ImageVolume> open(std::vector<std::uint8_t> bytes,
                                           std::optional<int> partition = std::nullopt) {
    auto volume = std::unique_ptr<ImageVolume>(new ImageVolume(std::move(bytes)));
    if (partition) {
      volume->partitions_ = platform::readPartitionTable(volume->source_);
      if (!volume->partitions_) return nullptr;
      const platform::Partition* chosen = nullptr;
      for (const platform::Partition& p : *volume->partitions_) {
        if (p.number == *partition) chosen = &p;
      }
      if (chosen == nullptr) return nullptr;
      volume->first_ = chosen->firstSector;
    }
    volume->layout_ = platform::probeFatVolume(volume->source_, volume->first_ * 512);
    if (!volume->layout_) return nullptr;
    volume->facts_.container = "raw";
    volume->facts_.partition = partition;
    return volume;
  }

  // A host folder: no sectors, no layout.
  static std::unique_ptr<ImageVolume> directory() {
    auto volume = std::unique_ptr<ImageVolume>(new ImageVolume({}));
    volume->sectors_ = false;
    volume->facts_.container = "directory";
    return volume;
  }

  // Sectors whose reads fail, as on a damaged image.
  std::set<std::uint64_t> unreadable;
  // Every sector read, in order.
  std::vector<std::uint64_t> reads;
  // The disk's size in sectors when larger than the bytes: the rest is zeros.
  std::uint64_t sparseSectors = 0;

  const content::VolumeFacts& facts() const override { return facts_; }
  const std::string& driveSetting() const override { return setting_; }
  bool hasSectors() const override { return sectors_; }
  std::uint64_t diskSectorCount() const override {
    return std::max<std::uint64_t>(source_.size() / 512, sparseSectors);
  }
  std::optional<std::vector<std::uint8_t>> readDiskSector(std::uint64_t sector) override {
    reads.push_back(sector);
    std::vector<std::uint8_t> bytes(512);
    if (!sectors_ || unreadable.count(sector) != 0 || sector >= diskSectorCount()) {
      return std::nullopt;
    }
    if (sector < source_.size() / 512 && !source_.read(sector * 512, bytes)) return std::nullopt;
    return bytes;
  }
  std::uint64_t volumeFirstSector() const override { return first_; }
  const platform::FatLayout* layout() const override { return layout_ ? &*layout_ : nullptr; }
  const std::optional<std::vector<platform::Partition>>& partitions() const override {
    return partitions_;
  }
  std::optional<std::vector<platform::DirectoryEntry>> rootEntries() override {
    return std::nullopt;
  }
  std::unique_ptr<content::Stream> openFile(const std::vector<std::string>&,
                                            const std::string&) override {
    return nullptr;
  }
  void forEachFile(const std::function<void(const std::string&, const platform::DirectoryEntry&,
                                            content::Stream&)>&,
                   const std::function<void(const std::string&)>&) override {}

 private:
  explicit ImageVolume(std::vector<std::uint8_t> bytes) : source_(std::move(bytes)) {}

  platform::MemoryByteSource source_;
  content::VolumeFacts facts_;
  std::string setting_ = "image";
  bool sectors_ = true;
  std::uint64_t first_ = 0;
  std::optional<platform::FatLayout> layout_;
  std::optional<std::vector<platform::Partition>> partitions_;
};

}  // namespace kelmora::testing
