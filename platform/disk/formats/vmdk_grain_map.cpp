// SPDX-License-Identifier: GPL-3.0-or-later
// Sparse VMDK reads from the grain directory, loaded at opening, and the
// grain tables, loaded when a read first reaches them.
#include "platform/disk/formats/vmdk_grain_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kCompressedGrains = 1u << 16;
constexpr std::uint32_t kMarkers = 1u << 17;
// Bounds beyond which a layout stays with libvmdk rather than being loaded.
constexpr std::uint64_t kMaxGrainSectors = 1u << 16;
// At these limits a table takes 256 KiB and the directory 1 MiB, and one table spans at most 2^32
// sectors, so the sector arithmetic at opening cannot wrap.
constexpr std::uint64_t kMaxTableEntries = 1u << 16;
constexpr std::uint64_t kMaxDirectoryEntries = 1u << 18;

// Taking one away flips the lowest set bit and those below it, so the AND is zero only for a
// single set bit; zero itself is ruled out first.
bool powerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

class VmdkGrainMap : public ByteSource {
 public:
  VmdkGrainMap(std::unique_ptr<ByteSource> file, ByteSource& library, std::uint64_t diskSize,
               std::uint64_t grainBytes, std::uint32_t tableEntries,
               std::vector<std::uint32_t> directory)
      : file_(std::move(file)),
        library_(library),
        diskSize_(diskSize),
        grainBytes_(grainBytes),
        tableEntries_(tableEntries),
        directory_(std::move(directory)),
        tables_(directory_.size()) {}

  std::uint64_t size() const override { return diskSize_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), diskSize_)) return false;
    // Grains served before one fails have already been written to the buffer, which is why the
    // fallback reads the full range again and not just the rest.
    const bool known = forEachUnit(
        offset, buffer, grainBytes_,
        [this](std::uint64_t grain, std::uint64_t inGrain, std::span<std::uint8_t> part) {
          return readInGrain(grain, inGrain, part);
        });
    // A range this reader does not know is read by the library, whole.
    return known || library_.read(offset, buffer);
  }

 private:
  // False when the grain is not one this reader knows how to read.
  bool readInGrain(std::uint64_t grain, std::uint64_t inGrain, std::span<std::uint8_t> buffer) {
    // With 64 KiB grains and 512 entries a table covers 32 MiB, so offset 40 MiB is grain 640:
    // table 1, entry 128.
    const std::uint64_t tableIndex = grain / tableEntries_;
    if (!loadTable(tableIndex)) return false;
    const std::uint32_t entry = tables_[tableIndex][grain % tableEntries_];
    if (entry == 0) {
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      return true;
    }
    if (entry == 1) return false;
    // An entry is a sector number in the file. It is widened before multiplying, since 32 bits
    // would wrap from 4 GiB on.
    return file_->read(std::uint64_t{entry} * kSector + inGrain, buffer);
  }

  bool loadTable(std::uint64_t index) {
    std::vector<std::uint32_t>& table = tables_[index];
    // The entry count is a nonzero power of two, so a loaded table is never empty and emptiness
    // can stand for "not loaded".
    if (!table.empty()) return true;
    if (directory_[index] == 0) return false;
    std::vector<std::uint8_t> raw(tableEntries_ * 4);
    // The table is resized only after this read succeeds; a failure leaves it empty, so a later
    // read tries again instead of taking zeros for entries.
    if (!file_->read(std::uint64_t{directory_[index]} * kSector, raw)) return false;
    table.resize(tableEntries_);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = le32(raw, 4 * i);
    return true;
  }

  std::unique_ptr<ByteSource> file_;
  // Not owned, unlike the file.
  ByteSource& library_;
  std::uint64_t diskSize_ = 0;
  std::uint64_t grainBytes_ = 0;
  std::uint32_t tableEntries_ = 0;
  std::vector<std::uint32_t> directory_;
  std::vector<std::vector<std::uint32_t>> tables_;  // empty until loaded
};

}  // namespace

std::unique_ptr<ByteSource> openVmdkGrainMap(std::unique_ptr<ByteSource>& file,
                                             std::uint64_t diskSize, ByteSource& library) {
  std::array<std::uint8_t, 512> header{};
  if (file->size() < kSector || !file->read(0, header)) return nullptr;
  const std::uint32_t version = le32(header, 4);
  const std::uint32_t flags = le32(header, 8);
  const std::uint64_t capacity = le64(header, 12);
  const std::uint64_t grainSectors = le64(header, 20);
  const std::uint32_t tableEntries = le32(header, 44);
  const std::uint64_t directoryAt = le64(header, 56);
  const std::uint16_t compression = le16(header, 77);
  if (std::memcmp(header.data(), "KDMV", 4) != 0 || version < 1 || version > 3 ||
      (flags & (kCompressedGrains | kMarkers)) != 0 || compression != 0) {
    return nullptr;
  }
  // Bounding the directory's sector by the file size also keeps its later multiplication by 512
  // from wrapping.
  if (diskSize == 0 || capacity != diskSize / kSector || diskSize % kSector != 0 ||
      !powerOfTwo(grainSectors) || grainSectors > kMaxGrainSectors || !powerOfTwo(tableEntries) ||
      tableEntries > kMaxTableEntries || directoryAt == 0 || directoryAt > file->size() / kSector) {
    return nullptr;
  }
  const std::uint64_t tableSpan = grainSectors * tableEntries;
  // Rounded up so that a partly used last table has its directory entry: 100 MiB is 204800
  // sectors, which at 65536 per table needs 4 entries. Every offset inside the disk thus has a
  // valid table index.
  const std::uint64_t entries = (capacity + tableSpan - 1) / tableSpan;
  if (entries > kMaxDirectoryEntries ||
      !rangeInside(directoryAt * kSector, entries * 4, file->size())) {
    return nullptr;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(entries * 4));
  if (!file->read(directoryAt * kSector, raw)) return nullptr;
  std::vector<std::uint32_t> directory(static_cast<std::size_t>(entries));
  for (std::size_t i = 0; i < directory.size(); ++i) directory[i] = le32(raw, 4 * i);
  // Ownership of the file moves only here, after the last check, so each earlier null return
  // leaves it with the caller.
  return std::make_unique<VmdkGrainMap>(std::move(file), library, diskSize, grainSectors * kSector,
                                        tableEntries, std::move(directory));
}

}  // namespace kelmora::platform
