// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): plain reference readers of the layouts the
// project reads itself (QCOW 1 to 3, dynamic VHD, VHDX, sparse VMDK, VDI),
// written from the published layouts as qemu reads them, over a whole file
// held in memory and one sector at a time, with no caching and no checks at
// opening: the differential fuzz target holds the project's readers to them.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/zlib_functions.h"

namespace kelmora::testing::reference {

using Bytes = std::span<const std::uint8_t>;
using Sector = std::array<std::uint8_t, 512>;

// A disk as a reference reader maps it.
class Disk {
 public:
  virtual ~Disk() = default;
  virtual std::uint64_t size() const = 0;
  // Sector `index` of the disk; nothing when the reference cannot read it.
  virtual std::optional<Sector> sector(std::uint64_t index) const = 0;
};

// `length` bytes of the file from `at`, or nothing when any lies outside.
inline std::optional<Bytes> slice(Bytes file, std::uint64_t at, std::uint64_t length) {
  if (at > file.size() || length > file.size() - at) return std::nullopt;
  return file.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
}

inline std::optional<Sector> sectorAt(Bytes file, std::uint64_t at) {
  const std::optional<Bytes> bytes = slice(file, at, 512);
  if (!bytes) return std::nullopt;
  Sector sector{};
  std::copy(bytes->begin(), bytes->end(), sector.begin());
  return sector;
}

inline std::optional<std::uint64_t> be64At(Bytes file, std::uint64_t at) {
  const std::optional<Bytes> bytes = slice(file, at, 8);
  if (!bytes) return std::nullopt;
  return platform::be64(*bytes, 0);
}

inline std::optional<std::uint64_t> le64At(Bytes file, std::uint64_t at) {
  const std::optional<Bytes> bytes = slice(file, at, 8);
  if (!bytes) return std::nullopt;
  return platform::le64(*bytes, 0);
}

inline std::optional<std::uint32_t> le32At(Bytes file, std::uint64_t at) {
  const std::optional<Bytes> bytes = slice(file, at, 4);
  if (!bytes) return std::nullopt;
  return platform::le32(*bytes, 0);
}

// QCOW versions 1 to 3 without a backing file: unallocated clusters are
// zeros; an unaligned or cut-short cluster, or a compressed one that does
// not inflate to a whole cluster, cannot be read.
class Qcow : public Disk {
 public:
  static std::unique_ptr<Disk> open(Bytes file) {
    if (file.size() < 48 || std::memcmp(file.data(), "QFI\xfb", 4) != 0) return nullptr;
    auto disk = std::unique_ptr<Qcow>(new Qcow(file));
    disk->version_ = platform::be32(file, 4);
    disk->size_ = platform::be64(file, 24) / 512 * 512;
    disk->l1At_ = platform::be64(file, 40);
    if (disk->version_ == 1) {
      disk->clusterBits_ = file[32];
      disk->l2Bits_ = file[33];
      if (disk->clusterBits_ < 9 || disk->clusterBits_ > 16 || disk->l2Bits_ < 6 ||
          disk->l2Bits_ > 13) {
        return nullptr;
      }
      const unsigned span = disk->clusterBits_ + disk->l2Bits_;
      const std::uint64_t stored = platform::be64(file, 24);
      disk->l1Count_ = (stored >> span) + ((stored & ((std::uint64_t{1} << span) - 1)) != 0);
    } else {
      disk->clusterBits_ = platform::be32(file, 20);
      if (disk->clusterBits_ < 9 || disk->clusterBits_ > 21) return nullptr;
      disk->l2Bits_ = disk->clusterBits_ - 3;
      disk->l1Count_ = platform::be32(file, 36);
    }
    return disk;
  }

  std::uint64_t size() const override { return size_; }

  std::optional<Sector> sector(std::uint64_t index) const override {
    const std::uint64_t clusterSize = std::uint64_t{1} << clusterBits_;
    const std::uint64_t offset = index * 512;
    const std::uint64_t cluster = offset >> clusterBits_;
    const std::uint64_t inCluster = offset & (clusterSize - 1);
    if (cluster >> l2Bits_ >= l1Count_) return std::nullopt;
    const std::optional<std::uint64_t> l1 = be64At(file_, l1At_ + 8 * (cluster >> l2Bits_));
    if (!l1) return std::nullopt;
    const std::uint64_t table = version_ == 1 ? *l1 : *l1 & kOffsetMask;
    if (table == 0) return Sector{};
    if (version_ != 1 && table % clusterSize != 0) return std::nullopt;
    const std::optional<std::uint64_t> l2 =
        be64At(file_, table + 8 * (cluster & ((std::uint64_t{1} << l2Bits_) - 1)));
    if (!l2) return std::nullopt;
    if (version_ == 1) {
      if ((*l2 >> 63) != 0) {
        const unsigned shift = 63 - clusterBits_;
        return inflated(*l2 & ((std::uint64_t{1} << shift) - 1), (*l2 >> shift) & (clusterSize - 1),
                        inCluster);
      }
      if (*l2 == 0) return Sector{};
      if (*l2 % 512 != 0 || !slice(file_, *l2, clusterSize)) return std::nullopt;
      return sectorAt(file_, *l2 + inCluster);
    }
    if ((*l2 >> 62 & 1) != 0) {
      const unsigned shift = 62 - (clusterBits_ - 8);
      const std::uint64_t start = *l2 & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t sectors =
          ((*l2 >> shift) & ((std::uint64_t{1} << (clusterBits_ - 8)) - 1)) + 1;
      return inflated(start, sectors * 512 - start % 512, inCluster);
    }
    const std::uint64_t host = *l2 & kOffsetMask;
    if (host % clusterSize != 0) return std::nullopt;
    if ((*l2 & 1) != 0 || host == 0) return Sector{};
    if (!slice(file_, host, clusterSize)) return std::nullopt;
    return sectorAt(file_, host + inCluster);
  }

 private:
  explicit Qcow(Bytes file) : file_(file) {}

  // The sector of a compressed cluster: a raw deflate stream of `length`
  // bytes (the file may end inside its last sector) that must fill the
  // cluster; input left over once it is full is ignored.
  std::optional<Sector> inflated(std::uint64_t start, std::uint64_t length,
                                 std::uint64_t inCluster) const {
    const auto* zlib = platform::loadLibrary<platform::ZlibFunctions>();
    if (zlib == nullptr || length == 0 || start >= file_.size()) return std::nullopt;
    std::vector<std::uint8_t> input(
        file_.begin() + static_cast<std::ptrdiff_t>(start),
        file_.begin() +
            static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(file_.size(), start + length)));
    input.resize(static_cast<std::size_t>(length));
    std::vector<std::uint8_t> output(std::size_t{1} << clusterBits_);
    z_stream stream{};
    if (zlib->inflateInit2_(&stream, -12, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) !=
        Z_OK) {
      return std::nullopt;
    }
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = zlib->inflate(&stream, Z_FINISH);
    const bool full = (result == Z_STREAM_END || result == Z_BUF_ERROR) && stream.avail_out == 0;
    zlib->inflateEnd(&stream);
    if (!full) return std::nullopt;
    Sector sector{};
    std::copy_n(output.begin() + static_cast<std::ptrdiff_t>(inCluster), 512, sector.begin());
    return sector;
  }

  static constexpr std::uint64_t kOffsetMask = 0x00fffffffffffe00ull;
  Bytes file_;
  std::uint32_t version_ = 0;
  unsigned clusterBits_ = 0;
  unsigned l2Bits_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t l1At_ = 0;
  std::uint64_t l1Count_ = 0;
};

// A dynamic VHD: each block's data after its sector bitmap, read whatever
// the bitmap says; unallocated blocks are zeros.
class DynamicVhd : public Disk {
 public:
  static std::unique_ptr<Disk> open(Bytes file) {
    if (file.size() < 512) return nullptr;
    Bytes footer = file.first(512);
    if (std::memcmp(footer.data(), "conectix", 8) != 0) footer = file.last(512);
    if (std::memcmp(footer.data(), "conectix", 8) != 0 || platform::be32(footer, 60) != 3) {
      return nullptr;
    }
    const std::optional<Bytes> header = slice(file, platform::be64(footer, 16), 1024);
    if (!header || std::memcmp(header->data(), "cxsparse", 8) != 0) return nullptr;
    auto disk = std::unique_ptr<DynamicVhd>(new DynamicVhd(file));
    disk->tableAt_ = platform::be64(*header, 16);
    disk->entries_ = platform::be32(*header, 28);
    disk->blockSize_ = platform::be32(*header, 32);
    if (disk->blockSize_ < 512 || (disk->blockSize_ & (disk->blockSize_ - 1)) != 0) return nullptr;
    // qemu takes the footer's size from the creators known to mean it, and
    // from a geometry at its largest; else the geometry's.
    const std::uint64_t geometry =
        std::uint64_t{platform::be16(footer, 56)} * footer[58] * footer[59] * 512;
    bool footerSize = geometry == std::uint64_t{65535} * 16 * 255 * 512;
    for (const char* creator : {"win ", "qem2", "d2v ", "CTXS"}) {
      footerSize = footerSize || std::memcmp(footer.data() + 28, creator, 4) == 0;
    }
    footerSize = footerSize || std::memcmp(footer.data() + 28, "tap\0", 4) == 0;
    disk->size_ = footerSize ? platform::be64(footer, 48) / 512 * 512 : geometry;
    return disk;
  }

  std::uint64_t size() const override { return size_; }

  std::optional<Sector> sector(std::uint64_t index) const override {
    const std::uint64_t block = index * 512 / blockSize_;
    if (block >= entries_) return std::nullopt;
    const std::optional<Bytes> entry = slice(file_, tableAt_ + 4 * block, 4);
    if (!entry) return std::nullopt;
    const std::uint32_t stored = platform::be32(*entry, 0);
    if (stored == 0xffffffff) return Sector{};
    const std::uint64_t bitmap = (blockSize_ / 512 / 8 + 511) / 512 * 512;
    return sectorAt(file_, std::uint64_t{stored} * 512 + bitmap + index * 512 % blockSize_);
  }

 private:
  explicit DynamicVhd(Bytes file) : file_(file) {}
  Bytes file_;
  std::uint64_t tableAt_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t blockSize_ = 0;
  std::uint64_t size_ = 0;
};

// A VHDX without a parent, through its first region table and its metadata:
// blocks not present, zero or unmapped are zeros, present ones must lie
// inside the file as far as the disk uses them.
class Vhdx : public Disk {
 public:
  static std::unique_ptr<Disk> open(Bytes file) {
    if (file.size() < 320 * 1024 || std::memcmp(file.data(), "vhdxfile", 8) != 0) return nullptr;
    auto disk = std::unique_ptr<Vhdx>(new Vhdx(file));
    const std::uint64_t tableAt = 192 * 1024;
    const std::uint32_t count = platform::le32(file, tableAt + 8);
    std::uint64_t metadataAt = 0;
    for (std::uint32_t i = 0; i < count && i < 2047; ++i) {
      const std::uint64_t entry = tableAt + 16 + 32 * std::uint64_t{i};
      const std::uint32_t id = platform::le32(file, entry);
      if (id == 0x2DC27766) disk->batAt_ = platform::le64(file, entry + 16);
      if (id == 0x8B7CA206) metadataAt = platform::le64(file, entry + 16);
    }
    const std::optional<Bytes> metadata = slice(file, metadataAt, 32 + 32 * 16);
    if (!metadata || std::memcmp(metadata->data(), "metadata", 8) != 0) return nullptr;
    std::uint32_t sectorSize = 0;
    for (std::uint16_t i = 0; i < platform::le16(*metadata, 10) && i < 16; ++i) {
      const std::size_t entry = 32 + 32 * std::size_t{i};
      const std::uint32_t id = platform::le32(*metadata, entry);
      const std::uint64_t valueAt = metadataAt + platform::le32(*metadata, entry + 16);
      const std::optional<std::uint64_t> value = le64At(file, valueAt);
      if (!value) continue;
      if (id == 0xCAA16737) disk->blockSize_ = static_cast<std::uint32_t>(*value);
      if (id == 0x2FA54224) disk->size_ = *value;
      if (id == 0x8141BF1D) sectorSize = static_cast<std::uint32_t>(*value);
    }
    if (disk->blockSize_ < 1024 * 1024 || sectorSize == 0) return nullptr;
    disk->ratio_ = (std::uint64_t{1} << 23) * sectorSize / disk->blockSize_;
    if (disk->ratio_ == 0) return nullptr;
    return disk;
  }

  std::uint64_t size() const override { return size_; }

  std::optional<Sector> sector(std::uint64_t index) const override {
    const std::uint64_t block = index * 512 / blockSize_;
    const std::optional<std::uint64_t> entry = le64At(file_, batAt_ + 8 * (block + block / ratio_));
    if (!entry) return std::nullopt;
    const std::uint64_t state = *entry & 7;
    if (state <= 3 || state == 5) return Sector{};
    if (state != 6) return std::nullopt;
    const std::uint64_t start = *entry >> 20 << 20;
    const std::uint64_t used = std::min<std::uint64_t>(blockSize_, size_ - block * blockSize_);
    if (!slice(file_, start, used)) return std::nullopt;
    return sectorAt(file_, start + index * 512 % blockSize_);
  }

 private:
  explicit Vhdx(Bytes file) : file_(file) {}
  Bytes file_;
  std::uint64_t batAt_ = 0;
  std::uint64_t blockSize_ = 0;
  std::uint64_t ratio_ = 0;
  std::uint64_t size_ = 0;
};

// A monolithic sparse VMDK: grains through the grain directory and tables;
// a grain entry 0 (or 1 with zero grains) is zeros; a grain must start on a
// grain's boundary from the first grain and lie wholly inside the file. Not
// one of another version, with compressed grains, or whose embedded
// descriptor names a parent or another kind of disk: those are libvmdk's.
class SparseVmdk : public Disk {
 public:
  static std::unique_ptr<Disk> open(Bytes file) {
    if (file.size() < 512 || std::memcmp(file.data(), "KDMV", 4) != 0) return nullptr;
    const std::uint32_t version = platform::le32(file, 4);
    if (version < 1 || version > 3 || (platform::le32(file, 8) & 0x30000) != 0) return nullptr;
    const std::optional<Bytes> descriptor =
        slice(file, platform::le64(file, 28) * 512, platform::le64(file, 36) * 512);
    if (platform::le64(file, 28) != 0 && platform::le64(file, 36) != 0) {
      if (!descriptor) return nullptr;
      const std::string text(descriptor->begin(), descriptor->end());
      const std::size_t type = text.find("createType");
      const std::size_t parent = text.find("parentCID");
      if (text.find("parentFileNameHint") != std::string::npos ||
          (parent != std::string::npos && text.find("ffffffff", parent) == std::string::npos) ||
          (type != std::string::npos && text.find("monolithicSparse", type) == std::string::npos)) {
        return nullptr;
      }
    }
    auto disk = std::unique_ptr<SparseVmdk>(new SparseVmdk(file));
    disk->zeroGrains_ = (platform::le32(file, 8) & 4) != 0;
    disk->size_ = platform::le64(file, 12) * 512;
    disk->grainSectors_ = platform::le64(file, 20);
    disk->tableEntries_ = platform::le32(file, 44);
    disk->directoryAt_ = platform::le64(file, 56) * 512;
    disk->grainsStart_ = platform::le64(file, 64);
    if (disk->grainSectors_ == 0 || disk->tableEntries_ == 0) return nullptr;
    return disk;
  }

  std::uint64_t size() const override { return size_; }

  std::optional<Sector> sector(std::uint64_t index) const override {
    const std::uint64_t grain = index / grainSectors_;
    const std::optional<std::uint32_t> table =
        le32At(file_, directoryAt_ + 4 * (grain / tableEntries_));
    if (!table) return std::nullopt;
    if (*table == 0) return Sector{};
    const std::optional<std::uint32_t> entry =
        le32At(file_, std::uint64_t{*table} * 512 + 4 * (grain % tableEntries_));
    if (!entry) return std::nullopt;
    if (*entry == 0 || (*entry == 1 && zeroGrains_)) return Sector{};
    if (*entry < grainsStart_ || (*entry - grainsStart_) % grainSectors_ != 0 ||
        !slice(file_, std::uint64_t{*entry} * 512, grainSectors_ * 512)) {
      return std::nullopt;
    }
    return sectorAt(file_, (std::uint64_t{*entry} + index % grainSectors_) * 512);
  }

 private:
  explicit SparseVmdk(Bytes file) : file_(file) {}
  Bytes file_;
  bool zeroGrains_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t grainSectors_ = 0;
  std::uint64_t tableEntries_ = 0;
  std::uint64_t directoryAt_ = 0;
  std::uint64_t grainsStart_ = 0;
};

// A fixed or dynamic VDI: blocks through the block map in allocation order,
// free and zero blocks read as zeros; a block past the allocated ones or cut
// short cannot be read. The disk's size is rounded up to whole sectors.
class Vdi : public Disk {
 public:
  static std::unique_ptr<Disk> open(Bytes file) {
    if (file.size() < 0x1C8 || platform::le32(file, 0x40) != 0xBEDA107F) return nullptr;
    auto disk = std::unique_ptr<Vdi>(new Vdi(file));
    disk->mapAt_ = platform::le32(file, 0x154);
    disk->dataAt_ = platform::le32(file, 0x158);
    disk->size_ = (platform::le64(file, 0x170) + 511) / 512 * 512;
    disk->blockSize_ = platform::le32(file, 0x178);
    disk->blockExtra_ = platform::le32(file, 0x17C);
    disk->allocated_ = platform::le32(file, 0x184);
    if (disk->blockSize_ < 512) return nullptr;
    return disk;
  }

  std::uint64_t size() const override { return size_; }

  std::optional<Sector> sector(std::uint64_t index) const override {
    const std::uint64_t block = index * 512 / blockSize_;
    const std::optional<std::uint32_t> stored = le32At(file_, mapAt_ + 4 * block);
    if (!stored) return std::nullopt;
    if (*stored >= 0xFFFFFFFE) return Sector{};
    if (*stored >= allocated_) return std::nullopt;
    const std::uint64_t start =
        dataAt_ + blockExtra_ + std::uint64_t{*stored} * (blockSize_ + blockExtra_);
    if (!slice(file_, start, blockSize_)) return std::nullopt;
    return sectorAt(file_, start + index * 512 % blockSize_);
  }

 private:
  explicit Vdi(Bytes file) : file_(file) {}
  Bytes file_;
  std::uint64_t mapAt_ = 0;
  std::uint64_t dataAt_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t blockSize_ = 0;
  std::uint64_t blockExtra_ = 0;
  std::uint64_t allocated_ = 0;
};

// The reference reader of the format the table of formats named, or null
// for a format without one (or a file it cannot map at all).
inline std::unique_ptr<Disk> open(const std::string& format, Bytes file) {
  if (format == "QCOW") return Qcow::open(file);
  if (format == "VHD") return DynamicVhd::open(file);
  if (format == "VHDX") return Vhdx::open(file);
  if (format == "VMDK") return SparseVmdk::open(file);
  if (format == "VDI") return Vdi::open(file);
  return nullptr;
}

}  // namespace kelmora::testing::reference
