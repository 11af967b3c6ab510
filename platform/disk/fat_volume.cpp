// SPDX-License-Identifier: GPL-3.0-or-later
// Reads FAT volumes: parameter block, FAT chains and directory entries.
#include "platform/disk/fat_volume.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

namespace {

// Clearing the lowest set bit leaves nothing only when there was just one: 512 & 511 is 0, 768 &
// 767 is 512. Zero is refused on its own, which also keeps it from being used as a divisor later.
bool isPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool validMedia(std::uint8_t media) { return media == 0xF0 || media >= 0xF8; }

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kEndMarker = 0x00;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kDirectoryBit = 0x10;
// Volume labels carry it, and so do long-name entries (attribute 0Fh).
constexpr std::uint8_t kVolumeLabelBit = 0x08;
// A long-name entry has read-only, hidden, system and volume label all set.
constexpr std::uint8_t kLongNameMask = 0x3F;
// Compared after masking with kLongNameMask, so the two top bits of the attribute byte do not
// matter.
constexpr std::uint8_t kLongName = 0x0F;

// Cluster numbers at and above these end a chain.
std::uint32_t endOfChain(FatType type) {
  switch (type) {
    case FatType::Fat12:
      return 0xFF8;
    case FatType::Fat16:
      return 0xFFF8;
    case FatType::Fat32:
      // FAT32 entries carry 28 bits; nextCluster() masks off the top four, so its values compare
      // correctly with this one.
      return 0x0FFFFFF8;
  }
  return 0;
}

// The type follows from the count of data clusters alone.
FatType typeForClusterCount(std::uint64_t clusters) {
  // The limits are exclusive: 4084 clusters are FAT12 and 4085 are FAT16; 65524 are FAT16 and
  // 65525 are FAT32.
  if (clusters < 4085) return FatType::Fat12;
  if (clusters < 65525) return FatType::Fat16;
  return FatType::Fat32;
}

// Fills in the cluster count and type; false when the areas do not fit.
bool completeLayout(FatLayout& layout) {
  std::uint64_t dataFirst = layout.dataFirstSector();
  // Must come before the subtraction below, which is unsigned and would wrap to a huge cluster
  // count.
  if (layout.totalSectors <= dataFirst) return false;
  std::uint64_t clusters = (layout.totalSectors - dataFirst) / layout.sectorsPerCluster;
  if (clusters == 0) return false;
  // The cap keeps the highest cluster number, count + 1, at 0x0FFFFFF6, just below the bad-cluster
  // mark. The type is taken from the uncapped count, though the cap only matters far inside the
  // FAT32 range.
  layout.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, 0x0FFFFFF5));
  layout.type = typeForClusterCount(clusters);
  return true;
}

// Changes ASCII letters only. Other bytes of a DOS name, whatever their code page, stay as they
// are, and the result does not depend on the locale.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

}  // namespace

// Rounds up to whole sectors: 112 entries of 32 bytes are 3584 bytes, which is 7 sectors of 512.
std::uint64_t FatLayout::rootSectors() const {
  if (type == FatType::Fat32) return 0;
  return (static_cast<std::uint64_t>(rootEntries) * kEntrySize + bytesPerSector - 1) /
         bytesPerSector;
}

std::uint64_t FatLayout::rootFirstSector() const {
  return static_cast<std::uint64_t>(reservedSectors) +
         static_cast<std::uint64_t>(fatCount) * fatSectors;
}

std::uint64_t FatLayout::dataFirstSector() const {
  // Computed before the type is known, so the fixed root counts whenever the
  // parameter block declares one; a FAT32 block declares none.
  return rootFirstSector() +
         (static_cast<std::uint64_t>(rootEntries) * kEntrySize + bytesPerSector - 1) /
             bytesPerSector;
}

// Takes the smallest of three limits: what the data area holds, what the FAT has entries for, and
// the last number below the bad-cluster mark. On the 360 KB floppy, 2 FAT sectors hold 8192 bits
// or 682 entries, while 354 clusters numbered from 2 end at 355, so the answer is 355.
std::uint32_t FatLayout::lastCluster() const {
  std::uint64_t fatBits = static_cast<std::uint64_t>(fatSectors) * bytesPerSector * 8;
  std::uint64_t entryBits = type == FatType::Fat12 ? 12 : type == FatType::Fat16 ? 16 : 32;
  std::uint64_t entries = fatBits / entryBits;
  std::uint64_t last = static_cast<std::uint64_t>(clusterCount) + 1;
  // Entries 0 and 1 are reserved, so fewer than three describe no cluster. Returning 1 makes every
  // "2 to last" range check fail.
  if (entries < 3) return 1;  // no data cluster is described
  last = std::min<std::uint64_t>(last, entries - 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(last, endOfChain(type) - 2));
}

std::optional<FatLayout> parseBootSector(std::span<const std::uint8_t> sector) {
  if (sector.size() < 512) return std::nullopt;
  bool jump = sector[0] == 0xEB || sector[0] == 0xE9;
  bool signature = sector[510] == 0x55 && sector[511] == 0xAA;
  // Either mark is enough: a sector with the jump but no 55h AAh is still parsed, and so is the
  // reverse. The field checks below do the real sorting out.
  if (!jump && !signature) return std::nullopt;

  FatLayout layout;
  layout.bytesPerSector = le16(sector, 11);
  layout.sectorsPerCluster = sector[13];
  layout.reservedSectors = le16(sector, 14);
  layout.fatCount = sector[16];
  layout.rootEntries = le16(sector, 17);
  std::uint32_t total16 = le16(sector, 19);
  layout.media = sector[21];
  std::uint32_t fat16Sectors = le16(sector, 22);
  std::uint32_t total32 = le32(sector, 32);
  // The 16-bit count is zero when the volume needs the 32-bit one; the FAT size below works the
  // same way, and its zero is also what marks a FAT32 block.
  layout.totalSectors = total16 != 0 ? total16 : total32;
  layout.fatSectors = fat16Sectors != 0 ? fat16Sectors : le32(sector, 36);
  layout.sectorsPerTrack = le16(sector, 24);
  layout.heads = le16(sector, 26);

  // Later arithmetic relies on these checks: the sector and cluster sizes are used as divisors,
  // and the sector buffers are sized from bytesPerSector.
  if (!isPowerOfTwo(layout.bytesPerSector) || layout.bytesPerSector < 512 ||
      layout.bytesPerSector > 4096 || !isPowerOfTwo(layout.sectorsPerCluster) ||
      layout.reservedSectors == 0 || layout.fatCount == 0 || layout.fatSectors == 0 ||
      layout.totalSectors == 0 || !validMedia(layout.media)) {
    return std::nullopt;
  }
  // Has to be done before completeLayout(), which counts the fixed root when it works out where
  // the data area starts.
  if (fat16Sectors == 0) layout.rootEntries = 0;  // FAT32 block: the root is a chain
  if (!completeLayout(layout)) return std::nullopt;

  if (layout.type == FatType::Fat32) {
    // Only a FAT32 parameter block says where the root chain starts.
    if (fat16Sectors != 0) return std::nullopt;
    layout.rootCluster = le32(sector, 44);
    std::uint16_t flags = le16(sector, 40);
    // Bit 7 says that a single FAT is in use and the low four bits which one. A number beyond the
    // FAT count is ignored, which leaves FAT 0 active.
    if ((flags & 0x80) != 0 && (flags & 0x0F) < layout.fatCount) layout.activeFat = flags & 0x0F;
  }
  return layout;
}

std::optional<FatLayout> earlyFloppyLayout(std::uint8_t media) {
  struct Geometry {
    std::uint8_t media;
    std::uint32_t sectorsPerCluster, rootEntries, totalSectors, fatSectors, sectorsPerTrack, heads;
  };
  static constexpr Geometry kGeometries[] = {
      {0xFE, 1, 64, 320, 1, 8, 1},   // 160 KB: one side, 8 sectors a track
      {0xFC, 1, 64, 360, 2, 9, 1},   // 180 KB: one side, 9 sectors a track
      {0xFF, 2, 112, 640, 1, 8, 2},  // 320 KB: two sides, 8 sectors a track
      {0xFD, 2, 112, 720, 2, 9, 2},  // 360 KB: two sides, 9 sectors a track
  };
  // Fields not set here keep the defaults of FatLayout: 512-byte sectors, one reserved sector and
  // two FATs. For 320 KB the data area then starts at 1 + 2 + 7 = sector 10, and (640 - 10) / 2
  // gives 315 clusters, so FAT12.
  for (const Geometry& geometry : kGeometries) {
    if (geometry.media != media) continue;
    FatLayout layout;
    layout.media = media;
    layout.sectorsPerCluster = geometry.sectorsPerCluster;
    layout.rootEntries = geometry.rootEntries;
    layout.totalSectors = geometry.totalSectors;
    layout.fatSectors = geometry.fatSectors;
    layout.sectorsPerTrack = geometry.sectorsPerTrack;
    layout.heads = geometry.heads;
    // The result can be ignored because every row of the table leaves room for data clusters.
    completeLayout(layout);
    return layout;
  }
  return std::nullopt;
}

std::optional<FatLayout> probeFatVolume(ByteSource& source, std::uint64_t offset) {
  std::vector<std::uint8_t> sector(512);
  if (!source.read(offset, sector)) return std::nullopt;
  if (auto layout = parseBootSector(sector)) return layout;
  // Without a parameter block, the FAT is expected right after the single boot sector, and the
  // buffer is reused to look at its first three bytes.
  if (!source.read(offset + 512, sector)) return std::nullopt;
  if (sector[1] != 0xFF || sector[2] != 0xFF) return std::nullopt;
  return earlyFloppyLayout(sector[0]);
}

std::string entryName(std::span<const std::uint8_t, 11> raw) {
  std::string base(raw.begin(), raw.begin() + 8);
  std::string extension(raw.begin() + 8, raw.end());
  // A real E5h as first byte would mark the entry as deleted, so the disk stores 05h in its place.
  if (static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  // When the part is all blanks, the search returns npos, and npos + 1 is 0, so the whole string
  // is erased.
  base.erase(base.find_last_not_of(' ') + 1);
  extension.erase(extension.find_last_not_of(' ') + 1);
  return extension.empty() ? base : base + "." + extension;
}

FatFileReader::FatFileReader(FatVolume& volume, std::uint32_t firstCluster, std::uint32_t size)
    : volume_(volume), size_(size), cluster_(firstCluster), left_(size) {
  const std::uint32_t last = volume_.layout_.lastCluster();
  // An empty file owns no cluster and usually records 0, so the first cluster is checked only when
  // there are bytes to read.
  broken_ = size != 0 && (firstCluster < 2 || firstCluster > last);
}

// One call never crosses a cluster boundary, so the count may be smaller than the buffer before
// the file ends; callers must repeat until they get 0. Once broken_ is set, every later call fails
// too.
std::optional<std::size_t> FatFileReader::read(std::span<std::uint8_t> buffer) {
  if (broken_) return std::nullopt;
  if (left_ == 0 || buffer.empty()) return 0;
  const FatLayout& layout = volume_.layout_;
  const std::uint64_t clusterBytes =
      static_cast<std::uint64_t>(layout.sectorsPerCluster) * layout.bytesPerSector;
  const auto follow = [this]() -> std::optional<std::uint32_t> {
    return volume_.nextCluster(cluster_);
  };
  // The step to the next cluster is put off until more bytes are wanted, so inCluster_ may equal
  // the cluster size between calls.
  if (inCluster_ == clusterBytes) {
    const std::optional<std::uint32_t> next = follow();
    // A free entry (0), a bad-cluster mark and an end mark all fall outside 2 to lastCluster(), so
    // this one test catches each of them while bytes are still due.
    if (!next || *next < 2 || *next > layout.lastCluster()) {
      broken_ = true;
      return std::nullopt;
    }
    cluster_ = *next;
    inCluster_ = 0;
  }
  const std::uint64_t first = volume_.clusterFirstSector(cluster_);
  const auto count = static_cast<std::size_t>(
      std::min<std::uint64_t>({buffer.size(), clusterBytes - inCluster_, left_}));
  const std::uint64_t at = first * layout.bytesPerSector + inCluster_;
  // The cluster must lie wholly inside the volume, even if the source goes on after it.
  // rangeInside() comes before the read because offset_ + at could otherwise wrap.
  if (first + layout.sectorsPerCluster > layout.totalSectors ||
      !rangeInside(volume_.offset_, at, UINT64_MAX) ||
      !volume_.source_.read(volume_.offset_ + at, buffer.first(count))) {
    broken_ = true;
    return std::nullopt;
  }
  inCluster_ += count;
  left_ -= count;
  // A file of 1000 bytes in 512-byte clusters ends in its second cluster, whose FAT entry must
  // then be an end mark. If it is not, this last call fails although its bytes were read.
  if (left_ == 0) {
    // The chain must end where the size does: one that runs on is damaged
    // (a loop never ends), and its bytes are not the file's for certain.
    const std::optional<std::uint32_t> next = follow();
    if (!next || *next < volume_.endOfChainMarker()) {
      broken_ = true;
      return std::nullopt;
    }
  }
  return count;
}

FatVolume::FatVolume(ByteSource& source, std::uint64_t offset, const FatLayout& layout)
    : source_(source), offset_(offset), layout_(layout) {}

// Walks down from the root, where cluster 0 stands for it, one listing per component. An empty
// path therefore gives 0 without touching the disk.
std::optional<std::uint32_t> FatVolume::directoryCluster(const std::vector<std::string>& path) {
  std::uint32_t cluster = 0;
  for (const std::string& component : path) {
    const auto directory = listing(cluster);
    if (!directory) return std::nullopt;
    const auto found = directory->directories.find(upperAscii(component));
    if (found == directory->directories.end()) return std::nullopt;
    // A ".." entry leading to the root holds cluster 0.
    cluster = directory->entries[found->second].firstCluster;
  }
  return cluster;
}

std::optional<std::vector<DirectoryEntry>> FatVolume::readDirectory(
    const std::vector<std::string>& path) {
  const std::optional<std::uint32_t> cluster = directoryCluster(path);
  if (!cluster) return std::nullopt;
  const auto directory = listing(*cluster);
  if (!directory) return std::nullopt;
  std::vector<DirectoryEntry> result;
  result.reserve(directory->entries.size());
  for (const Entry& e : directory->entries) result.push_back(e.entry);
  return result;
}

// Names are compared in upper case on both sides, and directories of the same name are passed
// over. The reader returned refers to this volume and so must not outlive it.
std::optional<FatFileReader> FatVolume::openFile(const std::vector<std::string>& path,
                                                 const std::string& name) {
  const std::optional<std::uint32_t> cluster = directoryCluster(path);
  if (!cluster) return std::nullopt;
  const auto directory = listing(*cluster);
  if (!directory) return std::nullopt;
  const std::string wanted = upperAscii(name);
  for (const Entry& e : directory->entries) {
    if ((e.entry.attributes & kDirectoryBit) != 0 || upperAscii(e.entry.name) != wanted) continue;
    return FatFileReader(*this, e.firstCluster, e.entry.size);
  }
  return std::nullopt;
}

// The index fits because readDirectory() copies the same entries vector in the same order,
// directories included.
std::optional<FatFileReader> FatVolume::openEntry(const std::vector<std::string>& path,
                                                  std::size_t index) {
  const std::optional<std::uint32_t> cluster = directoryCluster(path);
  if (!cluster) return std::nullopt;
  const auto directory = listing(*cluster);
  if (!directory || index >= directory->entries.size()) return std::nullopt;
  const Entry& e = directory->entries[index];
  if ((e.entry.attributes & kDirectoryBit) != 0) return std::nullopt;
  return FatFileReader(*this, e.firstCluster, e.entry.size);
}

std::optional<std::string> FatVolume::rootLabel() {
  const auto root = listing(0);
  if (!root) return std::nullopt;
  return root->label;
}

// The listing is asked for only to make sure the directory can be read; the identity itself is its
// cache key.
std::optional<std::uint32_t> FatVolume::directoryIdentity(const std::vector<std::string>& path) {
  const std::optional<std::uint32_t> cluster = directoryCluster(path);
  if (!cluster || !listing(*cluster)) return std::nullopt;
  return listingKey(*cluster);
}

std::uint32_t FatVolume::listingKey(std::uint32_t cluster) const {
  // The root of a FAT32 volume is also reached through its own first cluster.
  return cluster == 0 && layout_.type == FatType::Fat32 ? layout_.rootCluster : cluster;
}

// Returns the kept listing, or reads the directory and builds one. A failed read is not kept, so
// the next call tries the disk again. Sharing ownership lets callers hold a listing independently
// of the cache.
std::shared_ptr<const FatVolume::Listing> FatVolume::listing(std::uint32_t cluster) {
  const std::uint32_t key = listingKey(cluster);
  if (auto kept = listings_.find(key)) return kept;
  auto read = readEntries(cluster);
  if (!read) return nullptr;
  auto kept = std::make_shared<Listing>();
  kept->entries = std::move(read->entries);
  kept->label = std::move(read->label);
  // The map holds positions in entries, so entries must not be reordered afterwards. emplace()
  // leaves an existing key alone, which makes the first of two equal names win.
  for (std::size_t i = 0; i < kept->entries.size(); ++i) {
    const DirectoryEntry& entry = kept->entries[i].entry;
    if ((entry.attributes & kDirectoryBit) != 0)
      kept->directories.emplace(upperAscii(entry.name), i);
  }
  listings_.keep(key, kept, kept->entries.size());
  return kept;
}

// Cluster 0 can come from an empty path or from a ".." entry. It means the root chain on FAT32 and
// the fixed area between the FATs and the data on the other types.
std::optional<FatVolume::Read> FatVolume::readEntries(std::uint32_t cluster) {
  if (cluster == 0) {
    if (layout_.type == FatType::Fat32) return readChain(layout_.rootCluster);
    return readFixedRoot();
  }
  return readChain(cluster);
}

std::optional<FatVolume::Read> FatVolume::readFixedRoot() {
  Read read;
  std::vector<std::uint8_t> sector(layout_.bytesPerSector);
  std::uint64_t entriesLeft = layout_.rootEntries;
  for (std::uint64_t i = 0; i < layout_.rootSectors() && entriesLeft > 0; ++i) {
    if (!readSector(layout_.rootFirstSector() + i, sector)) {
      // Failure on the first sector means that there is no root to show; after that, the entries
      // already gathered are returned.
      if (i == 0) return std::nullopt;
      break;
    }
    // The last sector may be only partly in use: with 24 entries and 16 to a sector, the second
    // one gives just 8, and the bytes behind them are not taken for entries.
    std::uint64_t count = std::min<std::uint64_t>(entriesLeft, sector.size() / kEntrySize);
    entriesLeft -= count;
    if (!addEntries(std::span(sector).first(count * kEntrySize), read)) break;
  }
  return read;
}

std::optional<FatVolume::Read> FatVolume::readChain(std::uint32_t firstCluster) {
  Read read;
  std::vector<std::uint8_t> sector(layout_.bytesPerSector);
  std::unordered_set<std::uint32_t> visited;
  std::uint64_t bytesRead = 0;
  std::uint32_t cluster = firstCluster;
  const std::uint32_t last = layout_.lastCluster();
  while (true) {
    // Stops on a number outside the data area or on a cluster seen before, so a looping chain ends
    // after one round. A free entry (0) from nextCluster() is caught here as well.
    if (cluster < 2 || cluster > last || !visited.insert(cluster).second) break;
    std::uint64_t first = clusterFirstSector(cluster);
    for (std::uint32_t i = 0; i < layout_.sectorsPerCluster; ++i) {
      // Entries gathered before the failure are still returned; only a directory with no readable
      // sector at all gives nullopt.
      if (!readSector(first + i, sector))
        return bytesRead == 0 ? std::nullopt : std::optional(read);
      bytesRead += sector.size();
      // Leaves at the end marker, or at the limit of 65536 * 32 = 2097152 bytes, which bounds the
      // work on a long chain without a marker.
      if (!addEntries(sector, read) || bytesRead >= kMaxDirectoryBytes) return read;
    }
    auto next = nextCluster(cluster);
    if (!next || *next >= endOfChainMarker()) break;
    cluster = *next;
  }
  // Nothing was read because the first cluster was already out of range. This keeps an unreadable
  // directory apart from an empty one.
  if (bytesRead == 0) return std::nullopt;
  return read;
}

bool FatVolume::addEntries(std::span<const std::uint8_t> sector, Read& read) const {
  for (std::size_t at = 0; at + kEntrySize <= sector.size(); at += kEntrySize) {
    auto raw = sector.subspan(at, kEntrySize);
    // The end marker stops the whole directory, not just this sector: whatever follows it may be
    // old data. A deleted entry is merely skipped.
    if (raw[0] == kEndMarker) return false;
    std::uint8_t attributes = raw[11];
    if (raw[0] == kDeleted) continue;
    // Long-name entries carry the label bit too, so this branch keeps both kinds out of the
    // entries. Only a true label, and only the first one, is remembered; one of all blanks gives
    // an empty string rather than none.
    if ((attributes & kVolumeLabelBit) != 0) {
      if ((attributes & kLongNameMask) != kLongName && !read.label) {
        std::string label(raw.begin(), raw.begin() + 11);
        label.erase(label.find_last_not_of(' ') + 1);
        read.label = std::move(label);
      }
      continue;
    }
    Entry e;
    e.entry.name = entryName(raw.first<11>());
    e.entry.attributes = attributes;
    e.entry.time = le16(raw, 22);
    e.entry.date = le16(raw, 24);
    e.entry.size = le32(raw, 28);
    e.firstCluster = le16(raw, 26);
    // The upper half of the cluster number, at byte 20, is used only on FAT32; on other types
    // those bytes must not leak into the number.
    if (layout_.type == FatType::Fat32)
      e.firstCluster |= static_cast<std::uint32_t>(le16(raw, 20)) << 16;
    read.entries.push_back(std::move(e));
  }
  return true;
}

// The cluster must be at least 2, as the subtraction is unsigned; callers check the range first.
// On the 360 KB floppy, whose data starts at sector 12, cluster 5 starts at 12 + 3 * 2 = 18.
std::uint64_t FatVolume::clusterFirstSector(std::uint32_t cluster) const {
  return layout_.dataFirstSector() +
         static_cast<std::uint64_t>(cluster - 2) * layout_.sectorsPerCluster;
}

std::uint32_t FatVolume::endOfChainMarker() const { return endOfChain(layout_.type); }

bool FatVolume::readSector(std::uint64_t sector, std::vector<std::uint8_t>& buffer) {
  // The volume's own size is the limit here, so a damaged number cannot reach into data that
  // follows the volume in the same source.
  if (sector >= layout_.totalSectors) return false;
  std::uint64_t at = sector * layout_.bytesPerSector;
  if (!rangeInside(offset_, at, UINT64_MAX)) return false;
  return source_.read(offset_ + at, buffer);
}

// The position is a byte offset within one FAT. The bound is checked before the start of the
// active FAT is added, so a large cluster number cannot run over into the next FAT.
std::optional<std::uint8_t> FatVolume::fatByte(std::uint64_t position) {
  std::uint64_t sector = position / layout_.bytesPerSector;
  if (sector >= layout_.fatSectors) return std::nullopt;
  sector +=
      layout_.reservedSectors + static_cast<std::uint64_t>(layout_.activeFat) * layout_.fatSectors;
  // One pass looks for the sector and at the same time picks a slot to replace: an unfilled one,
  // or else the one used longest ago.
  CachedSector* slot = &fatCache_[0];
  for (CachedSector& cached : fatCache_) {
    if (cached.valid && cached.sector == sector) {
      slot = &cached;
      break;
    }
    if (!cached.valid || cached.lastUse < slot->lastUse) slot = &cached;
  }
  if (!slot->valid || slot->sector != sector) {
    slot->bytes.resize(layout_.bytesPerSector);
    // The slot's validity follows the read, so a failed read leaves no half-filled sector that a
    // later lookup could take for a hit.
    slot->valid = readSector(sector, slot->bytes);
    slot->sector = sector;
    if (!slot->valid) return std::nullopt;
  }
  // Counting up before storing gives used slots at least 1, above the 0 of a slot never used.
  slot->lastUse = ++useCounter_;
  return slot->bytes[position % layout_.bytesPerSector];
}

std::optional<std::uint32_t> FatVolume::nextCluster(std::uint32_t cluster) {
  std::uint64_t n = cluster;
  switch (layout_.type) {
    case FatType::Fat12: {
      std::array<std::uint8_t, 2> bytes{};
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A FAT12 entry takes one and a half bytes, so entry n starts at n + n / 2. Entry 4 is in
        // bytes 6 and 7 and takes the low 12 bits; entry 5 is in bytes 7 and 8 and takes the high
        // 12. Fetching single bytes lets an entry straddle two sectors, as entry 341 does at bytes
        // 511 and 512.
        auto byte = fatByte(n + n / 2 + i);
        if (!byte) return std::nullopt;
        bytes[i] = *byte;
      }
      const std::uint32_t pair = le16(bytes, 0);
      return (n & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::Fat16:
    case FatType::Fat32: {
      const std::size_t width = layout_.type == FatType::Fat16 ? 2 : 4;
      std::array<std::uint8_t, 4> bytes{};
      for (std::size_t i = 0; i < width; ++i) {
        auto byte = fatByte(n * width + i);
        if (!byte) return std::nullopt;
        bytes[i] = *byte;
      }
      // The top four bits of a FAT32 entry are reserved and may be set, so they are masked off
      // before the value is used as a cluster number or compared with the end mark.
      return layout_.type == FatType::Fat32 ? le32(bytes, 0) & 0x0FFFFFFF : le16(bytes, 0);
    }
  }
  return std::nullopt;
}

}  // namespace kelmora::platform
