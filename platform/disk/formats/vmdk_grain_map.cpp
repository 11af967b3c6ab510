// SPDX-License-Identifier: GPL-3.0-or-later
// Sparse VMDK reads from the grain directory and grain tables, and the checks
// of the header made when it is opened.
#include "platform/disk/formats/vmdk_grain_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kZeroGrainFlag = 1u << 2;
constexpr std::uint32_t kCompressedGrains = 1u << 16;
constexpr std::uint32_t kMarkers = 1u << 17;
constexpr std::uint64_t kMaxGrainSectors = 0x200000;
constexpr std::uint64_t kMaxTableEntries = 512;
constexpr std::uint64_t kMaxDirectoryEntries = 32 * 1024 * 1024;
constexpr std::uint64_t kMaxDescriptor = 1024 * 1024;

struct Layout {
  std::uint64_t diskSize = 0;
  std::uint64_t grainSectors = 0;
  std::uint64_t tableEntries = 0;
  std::uint64_t directoryAt = 0;  // in bytes
  std::uint64_t directoryEntries = 0;
  std::uint64_t grainsStart = 0;  // the first grain's sector
  bool zeroGrains = false;
};

class VmdkGrainMap : public ByteSource {
 public:
  VmdkGrainMap(std::unique_ptr<ByteSource> file, const Layout& layout)
      : file_(std::move(file)), layout_(layout) {}

  std::uint64_t size() const override { return layout_.diskSize; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), layout_.diskSize)) return false;
    return forEachUnit(
        offset, buffer, layout_.grainSectors * kSector,
        [this](std::uint64_t grain, std::uint64_t inGrain, std::span<std::uint8_t> part) {
          return readInGrain(grain, inGrain, part);
        });
  }

 private:
  bool readInGrain(std::uint64_t grain, std::uint64_t inGrain, std::span<std::uint8_t> part) {
    const std::uint64_t tableIndex = grain / layout_.tableEntries;
    if (tableIndex >= layout_.directoryEntries) return false;
    std::optional<std::uint32_t> table = entryAt(layout_.directoryAt, tableIndex, 0);
    if (!table) return false;
    std::optional<std::uint32_t> entry =
        *table == 0 ? std::optional<std::uint32_t>(0)
                    : entryAt(std::uint64_t{*table} * kSector, grain % layout_.tableEntries, 1);
    if (!entry) return false;
    if (*entry == 0 || (*entry == 1 && layout_.zeroGrains)) {
      std::fill(part.begin(), part.end(), std::uint8_t{0});
      return true;
    }
    const std::uint64_t grainBytes = layout_.grainSectors * kSector;
    if (*entry < layout_.grainsStart ||
        (*entry - layout_.grainsStart) % layout_.grainSectors != 0 ||
        !rangeInside(std::uint64_t{*entry} * kSector, grainBytes, file_->size())) {
      return false;
    }
    return file_->read(std::uint64_t{*entry} * kSector + inGrain, part);
  }

  // An entry of the directory (slot 0) or of a grain table (slot 1), through
  // one cached 512-byte piece each; a table must lie inside the file.
  std::optional<std::uint32_t> entryAt(std::uint64_t table, std::uint64_t index, int which) {
    const auto slot = static_cast<std::size_t>(which);
    const std::uint64_t at = table + index * 4;
    if (!rangeInside(at, 4, file_->size())) return std::nullopt;
    const std::uint64_t piece = at / kSector * kSector;
    if (cached_[slot] != piece) {
      cached_[slot] = kNone;
      const std::uint64_t length = std::min<std::uint64_t>(kSector, file_->size() - piece);
      if (!file_->read(piece, std::span(pieces_[slot]).first(static_cast<std::size_t>(length)))) {
        return std::nullopt;
      }
      cached_[slot] = piece;
    }
    return le32(pieces_[slot], static_cast<std::size_t>(at - piece));
  }

  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::unique_ptr<ByteSource> file_;
  Layout layout_;
  std::array<std::uint64_t, 2> cached_{kNone, kNone};
  std::array<std::array<std::uint8_t, kSector>, 2> pieces_{};
};

bool powerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// False when the embedded descriptor names a parent or another kind of disk
// than a single sparse extent.
bool plainDescriptor(ByteSource& file, std::uint64_t at, std::uint64_t sectors) {
  if (at == 0 || sectors == 0) return true;
  if (sectors * kSector > kMaxDescriptor ||
      !rangeInside(at * kSector, sectors * kSector, file.size())) {
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors * kSector));
  if (!file.read(at * kSector, bytes)) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t type = text.find("createType");
  if (text.find("parentFileNameHint") != std::string_view::npos) return false;
  if (const std::size_t cid = text.find("parentCID"); cid != std::string_view::npos) {
    const std::size_t value = text.find_first_not_of(" \t=", cid + 9);
    if (value == std::string_view::npos || text.substr(value, 8) != "ffffffff") return false;
  }
  return type == std::string_view::npos ||
         text.find("monolithicSparse", type) == text.find_first_not_of(" \t=\"", type + 10);
}

}  // namespace

VmdkGrainMapOpening openVmdkGrainMap(std::unique_ptr<ByteSource>& file) {
  std::array<std::uint8_t, 512> header{};
  if (file->size() < kSector || !file->read(0, header) ||
      std::memcmp(header.data(), "KDMV", 4) != 0) {
    return {};
  }
  const std::uint32_t version = le32(header, 4);
  const std::uint32_t flags = le32(header, 8);
  const std::uint64_t capacity = le64(header, 12);
  const std::uint64_t grainSectors = le64(header, 20);
  const std::uint32_t tableEntries = le32(header, 44);
  const std::uint64_t directoryAt = le64(header, 56);
  const std::uint64_t grainsStart = le64(header, 64);
  if (version < 1 || version > 3 || (flags & (kCompressedGrains | kMarkers)) != 0 ||
      le16(header, 77) != 0 || capacity == 0 || directoryAt == ~std::uint64_t{0} ||
      !plainDescriptor(*file, le64(header, 28), le64(header, 36))) {
    return {};
  }
  if (!powerOfTwo(grainSectors) || grainSectors > kMaxGrainSectors) {
    return {nullptr, "is a VMDK image whose grain size is not valid"};
  }
  if (tableEntries == 0 || tableEntries > kMaxTableEntries) {
    return {nullptr, "is a VMDK image whose grain table size is not valid"};
  }
  const std::uint64_t tableSpan = grainSectors * tableEntries;
  const std::uint64_t entries = capacity / tableSpan + (capacity % tableSpan != 0 ? 1 : 0);
  if (capacity > (~std::uint64_t{0} >> 9) || entries > kMaxDirectoryEntries) {
    return {nullptr, "is a VMDK image whose disk is too large"};
  }
  if (grainsStart > file->size() / kSector) {
    return {nullptr, "is a VMDK image that is truncated before its first grain"};
  }
  if (directoryAt == 0 || directoryAt > file->size() / kSector ||
      !rangeInside(directoryAt * kSector, entries * 4, file->size())) {
    return {nullptr, "is a VMDK image whose grain directory lies beyond the end of the file"};
  }
  const Layout layout{.diskSize = capacity * kSector,
                      .grainSectors = grainSectors,
                      .tableEntries = tableEntries,
                      .directoryAt = directoryAt * kSector,
                      .directoryEntries = entries,
                      .grainsStart = grainsStart,
                      .zeroGrains = (flags & kZeroGrainFlag) != 0};
  return {std::make_unique<VmdkGrainMap>(std::move(file), layout), ""};
}

}  // namespace kelmora::platform
