// SPDX-License-Identifier: GPL-3.0-or-later
// A read-only FAT12, FAT16 or FAT32 file system inside a byte source: the
// boot sector's parameter block (or the fixed geometry of an early floppy), the
// FAT read sector by sector on demand, and directories as DOS stores them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/disk/byte_source.h"
#include "platform/disk/directory_entry.h"
#include "platform/disk/listing_cache.h"

namespace kelmora::platform {

enum class FatType { Fat12, Fat16, Fat32 };

// Where the parts of a volume lie, in sectors from the volume's first sector.
struct FatLayout {
  FatType type = FatType::Fat12;
  std::uint32_t bytesPerSector = 512;
  std::uint32_t sectorsPerCluster = 1;
  std::uint32_t reservedSectors = 1;
  std::uint32_t fatCount = 2;
  std::uint32_t fatSectors = 0;   // sectors of one FAT
  std::uint32_t activeFat = 0;    // the FAT that is read (FAT32 may disable mirroring)
  std::uint32_t rootEntries = 0;  // fixed root directory of FAT12 and FAT16
  std::uint32_t rootCluster = 0;  // first cluster of the FAT32 root directory
  std::uint64_t totalSectors = 0;
  std::uint32_t clusterCount = 0;  // data clusters, numbered from 2
  std::uint8_t media = 0;
  // The disk's geometry as the volume records it; 0 when it records none.
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t heads = 0;

  std::uint64_t rootSectors() const;
  std::uint64_t rootFirstSector() const;
  std::uint64_t dataFirstSector() const;
  // The highest cluster number the FAT can describe and the data area holds.
  std::uint32_t lastCluster() const;
};

// The layout a boot sector's parameter block describes (the first 512 bytes
// of the volume), or nullopt when it holds no plausible one.
std::optional<FatLayout> parseBootSector(std::span<const std::uint8_t> sector);

// The fixed layout of the early 5.25-inch floppies without a parameter block,
// known by the media byte that starts their FAT: FEh 160 KB, FCh 180 KB,
// FFh 320 KB, FDh 360 KB.
std::optional<FatLayout> earlyFloppyLayout(std::uint8_t media);

// Looks for a FAT volume at `offset`: a boot sector with a parameter block,
// else an early floppy (media byte then FFh FFh at the start of sector 1).
std::optional<FatLayout> probeFatVolume(ByteSource& source, std::uint64_t offset);

// "NAME.EXT" from the 11 name bytes of a directory entry: trailing blanks of
// both parts dropped, no dot for a blank extension, a first byte 05h read as E5h.
std::string entryName(std::span<const std::uint8_t, 11> raw);

class FatVolume;

// A file's bytes read front to back through its cluster chain, a cluster at a
// time from the disk (nothing of the file is kept). The chain must hold every
// byte of the size and end right after the last cluster the size needs; a
// chain that ends early, leaves the data area, meets a free or bad cluster or
// runs on (as a loop does) makes the file unreadable.
class FatFileReader {
 public:
  // `volume` must outlive the reader.
  FatFileReader(FatVolume& volume, std::uint32_t firstCluster, std::uint32_t size);

  // Fills the front of `buffer`: the count read, 0 at the end; nullopt once
  // the chain proves broken or a sector cannot be read.
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer);
  std::uint32_t size() const { return size_; }

 private:
  FatVolume& volume_;
  std::uint32_t size_ = 0;
  std::uint32_t cluster_ = 0;
  std::uint64_t inCluster_ = 0;  // bytes of the current cluster already read
  std::uint64_t left_ = 0;       // bytes of the file still to read
  bool broken_ = false;
};

// Directories of one volume. Damage (reads past the image, broken or cyclic
// cluster chains) ends a directory early; nothing outside the source is read.
// The "." and ".." entries of subdirectories are returned, as DOS lists them.
class FatVolume {
 public:
  // `source` must outlive the volume.
  FatVolume(ByteSource& source, std::uint64_t offset, const FatLayout& layout);

  const FatLayout& layout() const { return layout_; }

  // The entries of the directory named by `path` (components from the root,
  // matched case-insensitively against directory entries), without deleted,
  // long-name and volume-label entries; nullopt when a component is missing or
  // the directory cannot be read at all. Each directory is read once and kept
  // (see ListingCache), so a long path costs a lookup per component.
  std::optional<std::vector<DirectoryEntry>> readDirectory(const std::vector<std::string>& path);

  // The first file (not a directory) named `name` in the directory `path`, in
  // directory order, open for reading; nullopt when there is none.
  std::optional<FatFileReader> openFile(const std::vector<std::string>& path,
                                        const std::string& name);

  // The file at `index` of what readDirectory(path) gives, open for reading,
  // without a search by name; nullopt when it is no file or out of range.
  std::optional<FatFileReader> openEntry(const std::vector<std::string>& path, std::size_t index);

  // The root directory's volume label entry, trailing blanks dropped; none
  // when the root holds none or cannot be read.
  std::optional<std::string> rootLabel();

  // What tells the directory `path` from every other one of the volume (its
  // first cluster, the root's own for FAT32), so that a walk can notice a
  // directory met again; nullopt when there is no such directory.
  std::optional<std::uint32_t> directoryIdentity(const std::vector<std::string>& path);

  // At most this many bytes of one directory are read (DOS's 65536 entries).
  static constexpr std::uint64_t kMaxDirectoryBytes = 65536ULL * 32;

 private:
  struct Entry {
    DirectoryEntry entry;
    std::uint32_t firstCluster = 0;
  };
  // A directory as read, with its subdirectories by upper-cased name (the
  // first entry of a name wins, as a search in directory order finds it).
  struct Listing {
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> directories;
    std::optional<std::string> label;  // the first volume label entry met
  };
  struct Read {
    std::vector<Entry> entries;
    std::optional<std::string> label;
  };
  friend class FatFileReader;
  struct CachedSector {
    bool valid = false;
    std::uint64_t sector = 0;
    std::uint64_t lastUse = 0;
    std::vector<std::uint8_t> bytes;
  };

  // cluster 0 stands for the root directory; null when it cannot be read.
  std::shared_ptr<const Listing> listing(std::uint32_t cluster);
  // The first cluster of the directory at `path` (0 for the root); nullopt
  // when a component is missing or a directory on the way cannot be read.
  std::optional<std::uint32_t> directoryCluster(const std::vector<std::string>& path);
  std::uint32_t listingKey(std::uint32_t cluster) const;
  std::optional<Read> readEntries(std::uint32_t cluster);
  std::optional<Read> readFixedRoot();
  std::optional<Read> readChain(std::uint32_t firstCluster);
  // Adds the sector's entries; false once the end marker is met.
  bool addEntries(std::span<const std::uint8_t> sector, Read& read) const;
  // The first sector of a data cluster, from the volume's start.
  std::uint64_t clusterFirstSector(std::uint32_t cluster) const;
  std::uint32_t endOfChainMarker() const;
  bool readSector(std::uint64_t sector, std::vector<std::uint8_t>& buffer);
  std::optional<std::uint8_t> fatByte(std::uint64_t position);
  std::optional<std::uint32_t> nextCluster(std::uint32_t cluster);

  ByteSource& source_;
  std::uint64_t offset_ = 0;
  FatLayout layout_;
  std::array<CachedSector, 4> fatCache_;
  std::uint64_t useCounter_ = 0;
  ListingCache<std::uint32_t, const Listing> listings_;
};

}  // namespace kelmora::platform
