// SPDX-License-Identifier: GPL-3.0-or-later
// The boot-record analysis: the boot sector and master boot record compared
// with the volume, the sectors where a copy would be kept searched, and the
// FAT read entry by entry for clusters marked bad.
#include "content/boot_records.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/disk/byte_order.h"

namespace kelmora::content {

namespace {

// Examines the boot records and the FAT of a volume and gathers findings, for what disagrees or
// stands out, and notes, for what could not be read or was left out. analyseBootRecords turns away
// volumes without sectors or layout; Analysis::run then works in a fixed order, since the boot
// sector and master boot record it loads are what the search for copies compares against. The FAT
// scan draws bytes through FatBytes and entries through FatEntries. Disk sectors are counted in
// units of 512 bytes, the layout's in the volume's own sector size, and diskSector converts
// between them.
constexpr std::size_t kSectorSize = 512;
// How many sectors at the end of the volume are searched for copies.
constexpr std::uint64_t kTailSectors = 64;
// Track 0 of a hard disk whose volume records no geometry: the usual 63 sectors.
constexpr std::uint32_t kDefaultTrackSectors = 63;
// The partition table of a master boot record, before its signature.
constexpr std::size_t kTableStart = 446;
// Exclusive, as are the other end offsets here: 510 - 446 is 64 bytes, four entries of 16.
constexpr std::size_t kTableEnd = 510;
// The parameter block compared for a copy: from bytes per sector to the end
// of the DOS 3.31 block, on FAT32 on to its backup boot sector field.
constexpr std::size_t kBpbStart = 11;
constexpr std::size_t kBpbEnd = 0x24;
// 52, just past the two-byte backup sector field at 50, so that field is compared too.
constexpr std::size_t kFat32BpbEnd = 0x34;
constexpr std::size_t kBackupSectorAt = 0x32;
constexpr std::size_t kHiddenSectorsAt = 28;

using Sector = std::vector<std::uint8_t>;

// The size is tested first, so a short read counts as having no signature instead of being indexed
// past its end.
bool hasSignature(const Sector& sector) {
  return sector.size() >= kSectorSize && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Compares the half-open run from `from` to `to`. A sector too short to hold the run is never the
// same.
bool sameBytes(const Sector& a, const Sector& b, std::size_t from, std::size_t to) {
  return a.size() >= to && b.size() >= to &&
         std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                    a.begin() + static_cast<std::ptrdiff_t>(to),
                    b.begin() + static_cast<std::ptrdiff_t>(from));
}

// Pads with zeros to at least `digits`: 0xFF7 with 3 digits gives "FF7h". The buffer has room for
// all 16 digits of a 64-bit value.
std::string hex(std::uint64_t value, int digits) {
  char text[24] = {};
  std::snprintf(text, sizeof text, "%0*llXh", digits, static_cast<unsigned long long>(value));
  return text;
}

// A half-open run of disk sectors to search.
struct Range {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

// What every step reads and writes: the volume, where it lies, its geometry.
class Analysis {
 public:
  // Keeps references, so the volume and its layout must outlive the object. The lower bound of 1
  // keeps diskSector from mapping each sector to the volume's start; sectors of 2048 bytes give 4.
  Analysis(Volume& volume, const platform::FatLayout& layout)
      : volume_(volume),
        layout_(layout),
        first_(volume.volumeFirstSector()),
        perSector_(std::max<std::uint64_t>(1, layout.bytesPerSector / kSectorSize)) {}

  BootRecordAnalysis run();

 private:
  std::string name(std::uint64_t sector) const {
    return sectorName(sector, layout_.sectorsPerTrack, layout_.heads);
  }
  // The disk sector where a sector of the volume starts.
  std::uint64_t diskSector(std::uint64_t volumeSector) const {
    // With the volume at disk sector 2048 and 2048-byte sectors, volume sector 5 starts at 2048 +
    // 5 * 4 = 2068.
    return first_ + volumeSector * perSector_;
  }
  void add(std::string_view kind, std::string object, std::string text,
           std::optional<std::uint64_t> sector) {
    result_.findings.push_back({std::string(kind), std::move(object), std::move(text), sector});
  }

  void examineBootSector();
  void examineParameterBlock();
  std::vector<Range> searchAreas();
  void searchCopies();
  void examineCopy(std::uint64_t sector, const Sector& bytes);
  void countBadClusters();

  Volume& volume_;
  const platform::FatLayout& layout_;
  std::uint64_t first_ = 0;
  std::uint64_t perSector_ = 1;
  std::optional<Sector> boot_;           // the boot sector, when it holds a parameter block
  std::optional<Sector> mbr_;            // sector 0 of a partitioned disk
  std::optional<std::uint64_t> backup_;  // the FAT32 backup boot sector on the disk
  BootRecordAnalysis result_;
};

// To be called once: the result is moved out at the end. A master boot record that cannot be read
// whole is reset, so wherever mbr_ is set it holds at least 512 bytes.
BootRecordAnalysis Analysis::run() {
  examineBootSector();
  if (volume_.partitions()) {
    mbr_ = volume_.readDiskSector(0);
    if (!mbr_ || mbr_->size() < kSectorSize) {
      mbr_.reset();
      result_.notes.push_back("the master boot record (sector 0) cannot be read");
    }
  }
  searchCopies();
  countBadClusters();
  return std::move(result_);
}

void Analysis::examineBootSector() {
  const std::optional<Sector> boot = volume_.readDiskSector(first_);
  if (!boot || boot->size() < kSectorSize) {
    result_.notes.push_back("the boot sector, " + name(first_) + ", cannot be read");
    return;
  }
  // Leaving boot_ empty here is what turns off the later comparison with the boot sector; a
  // partitioned disk can still be searched for copies of its master boot record.
  if (!platform::parseBootSector(*boot)) {
    result_.notes.push_back(
        "the boot sector holds no parameter block (the volume is read by its media byte): "
        "its signature and parameter block are not examined, nor sought elsewhere");
    return;
  }
  // Set before the signature is tested, so a boot sector that lacks it still has its parameter
  // block examined and copies of it sought.
  boot_ = boot;
  if (!hasSignature(*boot)) {
    add(kBootSignature, "boot sector",
        "the boot sector, " + name(first_) + ", ends in " +
            hex(static_cast<std::uint64_t>((*boot)[510] << 8 | (*boot)[511]), 4) +
            ", not the 55AAh signature",
        first_);
  }
  examineParameterBlock();
  if (layout_.type == platform::FatType::Fat32) {
    const std::uint16_t backup = platform::le16(*boot, kBackupSectorAt);
    // Both 0 and FFFFh stand for no backup. The field counts volume sectors, hence the conversion.
    // The search skips this sector, as a FAT32 volume is meant to have a copy there.
    if (backup != 0 && backup != 0xFFFF) backup_ = diskSector(backup);
  }
}

// Needs boot_ set. The layout parsed here is used without a test because examineBootSector has
// already parsed the same bytes with success.
void Analysis::examineParameterBlock() {
  const std::optional<platform::FatLayout> own = platform::parseBootSector(*boot_);
  // Brought to disk sectors to be comparable with the disk and partition sizes: 1000 sectors of
  // 2048 bytes claim 4000.
  const std::uint64_t claimed = own->totalSectors * perSector_;
  const std::uint32_t hidden = platform::le32(*boot_, kHiddenSectorsAt);
  const std::string gives = "the boot sector's parameter block gives ";
  const auto& partitions = volume_.partitions();
  if (!partitions) {
    const std::uint64_t disk = volume_.diskSectorCount();
    // Only a claim beyond the disk is a finding; a volume smaller than its disk is not.
    if (claimed > disk) {
      add(kBootBpb, "boot sector",
          gives + std::to_string(claimed) + " sectors, but the disk holds " + std::to_string(disk),
          first_);
    }
    return;
  }
  const auto ownPartition =
      std::find_if(partitions->begin(), partitions->end(),
                   [&](const platform::Partition& p) { return p.firstSector == first_; });
  // When no partition starts where the volume does, there is nothing to hold the block against.
  if (ownPartition == partitions->end()) return;
  if (claimed > ownPartition->sectorCount) {
    add(kBootBpb, "boot sector",
        gives + std::to_string(claimed) + " sectors, but partition " +
            std::to_string(ownPartition->number) + " holds " +
            std::to_string(ownPartition->sectorCount),
        first_);
  }
  // A logical partition's hidden sectors count from its own extended record,
  // which the table does not give; only a primary entry's start is compared.
  // Hidden sectors of 0 record none (mkfs.fat writes 0 into an image file).
  if (ownPartition->number <= 4 && hidden != 0 && hidden != ownPartition->firstSector) {
    add(kBootBpb, "boot sector",
        gives + std::to_string(hidden) + " hidden sectors, but partition " +
            std::to_string(ownPartition->number) + " starts at sector " +
            std::to_string(ownPartition->firstSector),
        first_);
  }
}

// Gathers up to three runs: the track after the master boot record, the volume's sectors before
// its data area, and the volume's last 64 sectors. They can overlap on a small volume, so they are
// merged, and no sector is searched or reported twice.
std::vector<Range> Analysis::searchAreas() {
  std::vector<Range> areas;
  const auto& partitions = volume_.partitions();
  if (partitions && !partitions->empty()) {
    std::uint64_t firstPartition = first_;
    for (const platform::Partition& p : *partitions) {
      firstPartition = std::min(firstPartition, p.firstSector);
    }
    const std::uint64_t track =
        layout_.sectorsPerTrack != 0 ? layout_.sectorsPerTrack : kDefaultTrackSectors;
    // Starts at 1, as sector 0 is the record itself, and stops before the lowest partition. With
    // 63 sectors a track and a first partition at 2048 this is sectors 1 to 62.
    areas.push_back({1, std::min(firstPartition, track)});
  }
  const std::uint64_t system = layout_.dataFirstSector();
  // One more than the limit because volume sector 0 is left out: the run from 1 to limit + 1, end
  // excluded, holds exactly the limit.
  const std::uint64_t searched = std::min(system, kSystemAreaSearchLimit + 1);
  if (searched < system) {
    result_.notes.push_back("only the first " + std::to_string(kSystemAreaSearchLimit) + " of " +
                            std::to_string(system - 1) +
                            " sectors of the system area were searched for copies");
  }
  areas.push_back({diskSector(1), diskSector(searched)});
  const std::uint64_t end = std::min(diskSector(layout_.totalSectors), volume_.diskSectorCount());
  // An end of 2880 gives 2816 to 2879. An end below 64 would wrap around in the unsigned
  // subtraction, so it becomes 0, and the maximum then keeps the run from starting before the
  // volume's second sector.
  areas.push_back({std::max(diskSector(1), end >= kTailSectors ? end - kTailSectors : 0), end});

  // The merge below looks only at the last run kept, which is enough only when the runs come in
  // order of their start.
  std::sort(areas.begin(), areas.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  // Sectors past the disk are not there to be searched (the parameter block's
  // disagreement with the disk is a finding of its own).
  std::vector<Range> merged;
  for (Range area : areas) {
    area.end = std::min(area.end, volume_.diskSectorCount());
    if (area.first >= area.end) continue;
    // Runs that merely touch are joined as well: 1 to 33 and 33 to 40, ends excluded, become 1 to
    // 40.
    if (!merged.empty() && area.first <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, area.end);
    } else {
      merged.push_back(area);
    }
  }
  return merged;
}

void Analysis::searchCopies() {
  // Without either record there is nothing to compare a sector with, so none is read.
  if (!boot_ && !mbr_) return;
  std::uint64_t unreadable = 0;
  std::uint64_t firstUnreadable = 0;
  for (const Range& area : searchAreas()) {
    for (std::uint64_t sector = area.first; sector < area.end; ++sector) {
      if (sector < diskSector(1) && sector >= first_) continue;  // the boot sector itself
      if (backup_ && sector == *backup_) continue;
      const std::optional<Sector> bytes = volume_.readDiskSector(sector);
      if (!bytes || bytes->size() < kSectorSize) {
        // Unreadable sectors are counted and the first one remembered, so a damaged area gives a
        // single note.
        if (unreadable++ == 0) firstUnreadable = sector;
        continue;
      }
      examineCopy(sector, *bytes);
    }
  }
  if (unreadable != 0) {
    result_.notes.push_back(
        std::to_string(unreadable) + (unreadable == 1 ? " sector" : " sectors") +
        " of those searched for copies cannot be read, the first " + name(firstUnreadable));
  }
}

// Only the parameter block or partition table has to match, so a copy whose code was altered is
// still found, and the text says whether the whole sector agrees. The boot sector is tried first;
// a sector matching both gives one finding.
void Analysis::examineCopy(std::uint64_t sector, const Sector& bytes) {
  if (!hasSignature(bytes)) return;
  const std::string object = "sector " + std::to_string(sector);
  const std::size_t bpbEnd = layout_.type == platform::FatType::Fat32 ? kFat32BpbEnd : kBpbEnd;
  if (boot_ && sameBytes(bytes, *boot_, kBpbStart, bpbEnd)) {
    add(kBootCopy, object,
        name(sector) +
            " holds a boot record with the 55AAh signature and this volume's parameter block; " +
            (bytes == *boot_ ? "the same bytes as the boot sector"
                             : "its code differs from the boot sector's"),
        sector);
  } else if (mbr_ && sameBytes(bytes, *mbr_, kTableStart, kTableEnd)) {
    add(kMbrCopy, object,
        name(sector) +
            " holds a master boot record with the 55AAh signature and this disk's partition "
            "table; " +
            (bytes == *mbr_ ? "the same bytes as sector 0" : "its code differs from sector 0's"),
        sector);
  }
}

// The bytes of one FAT read front to back, a sector at a time.
class FatBytes {
 public:
  FatBytes(Volume& volume, std::uint64_t firstSector, std::uint64_t sectors)
      : volume_(volume), sector_(firstSector), end_(firstSector + sectors) {}

  // The next byte; nullopt past the FAT's end or at a sector that cannot be read.
  std::optional<std::uint8_t> next() {
    // At the start the buffer is empty and the position 0, so the first call already loads a
    // sector.
    if (at_ == buffer_.size()) {
      if (sector_ == end_) return std::nullopt;
      auto read = volume_.readDiskSector(sector_);
      if (!read || read->size() < kSectorSize) {
        unreadable_ = sector_;
        // Moving the end to the failed sector makes later calls return nullopt without reading it
        // again.
        end_ = sector_;
        return std::nullopt;
      }
      buffer_ = std::move(*read);
      // Cuts a longer read to 512 bytes, so that the byte position stays in step with the sector
      // number.
      buffer_.resize(kSectorSize);
      ++sector_;
      at_ = 0;
    }
    return buffer_[at_++];
  }
  std::optional<std::uint64_t> unreadable() const { return unreadable_; }

 private:
  Volume& volume_;
  std::uint64_t sector_ = 0;
  std::uint64_t end_ = 0;
  Sector buffer_;
  std::size_t at_ = 0;
  std::optional<std::uint64_t> unreadable_;
};

// Reads FAT entries in order from entry 0, as wide as the FAT type makes them.
class FatEntries {
 public:
  FatEntries(FatBytes& bytes, platform::FatType type) : bytes_(bytes), type_(type) {}

  // Bytes are put together low byte first. If they run out in the middle of a 16- or 32-bit entry,
  // the part already read is dropped.
  std::optional<std::uint32_t> next() {
    if (type_ == platform::FatType::Fat12) return nextTwelveBit();
    const int width = type_ == platform::FatType::Fat16 ? 2 : 4;
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      const std::optional<std::uint8_t> byte = bytes_.next();
      if (!byte) return std::nullopt;
      value |= static_cast<std::uint32_t>(*byte) << (8 * i);
    }
    // The top four bits of a FAT32 entry are reserved and not part of its value; without the mask
    // a bad mark could go unrecognised.
    return type_ == platform::FatType::Fat32 ? value & 0x0FFFFFFF : value;
  }

 private:
  // Two entries share three bytes: the first the low twelve bits.
  std::optional<std::uint32_t> nextTwelveBit() {
    // Hands out the second entry of the last three bytes and clears it, so the next call reads on.
    // Bytes F7 4F 00 give FF7h first and then 004h.
    if (pending_) return std::exchange(pending_, std::nullopt);
    const std::optional<std::uint8_t> b0 = bytes_.next();
    const std::optional<std::uint8_t> b1 = b0 ? bytes_.next() : std::nullopt;
    if (!b1) return std::nullopt;
    // A missing third byte costs only the second entry; the first is complete in two bytes and is
    // still returned.
    if (const std::optional<std::uint8_t> b2 = bytes_.next()) {
      pending_ = static_cast<std::uint32_t>(*b1 >> 4 | *b2 << 4);
    }
    return static_cast<std::uint32_t>(*b0 | (*b1 & 0x0F) << 8);
  }

  FatBytes& bytes_;
  platform::FatType type_;
  std::optional<std::uint32_t> pending_;
};

// The entry that marks a cluster bad, and its width in hex digits.
struct BadMark {
  std::uint32_t value = 0;
  int digits = 0;
};

// The FAT32 value has 28 bits, matching entries from which FatEntries has removed the reserved
// bits.
BadMark badMark(platform::FatType type) {
  if (type == platform::FatType::Fat12) return {0xFF7, 3};
  if (type == platform::FatType::Fat16) return {0xFFF7, 4};
  return {0x0FFFFFF7, 8};
}

void Analysis::countBadClusters() {
  const std::uint64_t fatSectors = static_cast<std::uint64_t>(layout_.fatSectors) * perSector_;
  const std::uint64_t examined = std::min(fatSectors, kFatScanLimit);
  if (examined < fatSectors) {
    result_.notes.push_back("only the first " + std::to_string(kFatScanLimit) + " of " +
                            std::to_string(fatSectors) +
                            " sectors of the FAT were examined for bad clusters");
  }
  // Reads the active FAT alone; other copies are not compared with it. The offset is in volume
  // sectors and converted, while the length is already in disk sectors.
  FatBytes bytes(volume_,
                 diskSector(layout_.reservedSectors +
                            static_cast<std::uint64_t>(layout_.activeFat) * layout_.fatSectors),
                 examined);
  FatEntries entries(bytes, layout_.type);
  const BadMark mark = badMark(layout_.type);
  std::uint64_t bad = 0;
  std::uint32_t firstBad = 0;
  // Counting starts at 0 because entries can only be read in sequence, but entries 0 and 1
  // describe no cluster and are passed over. The increment of `bad` stands last in the condition,
  // so it happens only for a marked cluster, and the first of them is kept.
  for (std::uint32_t cluster = 0; cluster <= layout_.lastCluster(); ++cluster) {
    const std::optional<std::uint32_t> entry = entries.next();
    // Ends at the scan limit, at the FAT's end or at an unreadable sector; clusters marked bad
    // before that point are still reported.
    if (!entry) break;
    if (cluster >= 2 && *entry == mark.value && bad++ == 0) firstBad = cluster;
  }
  if (bytes.unreadable()) {
    result_.notes.push_back("the FAT cannot be read from " + name(*bytes.unreadable()) +
                            " on: the clusters it describes there were not examined");
  }
  if (bad == 0) return;
  // The data area begins with cluster 2. With 4 sectors a cluster, cluster 5 starts 12 volume
  // sectors into it.
  const std::uint64_t where =
      diskSector(layout_.dataFirstSector() +
                 static_cast<std::uint64_t>(firstBad - 2) * layout_.sectorsPerCluster);
  add(kBadClusters, "FAT",
      "the FAT marks " + std::to_string(bad) + (bad == 1 ? " cluster" : " clusters") + " bad (" +
          hex(mark.value, mark.digits) + "); the first is cluster " + std::to_string(firstBad) +
          ", at " + name(where),
      where);
}

}  // namespace

// Without a geometry only the number is given. Sectors on a track count from 1, cylinders and
// heads from 0: with 18 sectors and 2 heads, sector 100 is on track 5, so cylinder 2, head 1,
// sector 11.
std::string sectorName(std::uint64_t sector, std::uint32_t sectorsPerTrack, std::uint32_t heads) {
  std::string text = "sector " + std::to_string(sector);
  if (sectorsPerTrack == 0 || heads == 0) return text;
  const std::uint64_t track = sector / sectorsPerTrack;
  return text + " (cylinder " + std::to_string(track / heads) + ", head " +
         std::to_string(track % heads) + ", sector " +
         std::to_string(sector % sectorsPerTrack + 1) + ")";
}

BootRecordAnalysis analyseBootRecords(Volume& volume) {
  // The layout is asked for only when the volume has sectors. A null pointer therefore has two
  // causes, which the note below tells apart.
  const platform::FatLayout* layout = volume.hasSectors() ? volume.layout() : nullptr;
  if (layout == nullptr) {
    BootRecordAnalysis none;
    none.notes.push_back(volume.hasSectors()
                             ? "the volume has no parameter block, so no boot records to examine"
                             : "a directory drive has no boot records");
    return none;
  }
  return Analysis(volume, *layout).run();
}

}  // namespace kelmora::content
