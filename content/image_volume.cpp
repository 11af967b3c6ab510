// SPDX-License-Identifier: GPL-3.0-or-later
// Image volumes: the FAT volume read through the platform's own reader, the
// facts from its boot sector and root.
#include "content/image_volume.h"

#include "content/boot_sector_fields.h"
#include "content/file_walk.h"
#include "platform/disk/fat_volume.h"

namespace kelmora::content {

namespace {

// Presents one FAT volume of a disk through the Volume interface. Construction builds the FAT
// reader at the volume's byte offset and gathers the facts once; sectors, directories and file
// bytes are read later, when asked for. Sector numbers count from the start of the disk in units
// of this size, while paths and clusters belong to the volume and go through fat_. A file is
// opened by name or, during a walk, by its position in the directory, and either way comes back as
// a ChainStream.
constexpr std::uint64_t kSectorSize = 512;

// The empty string is reached only by a value outside the three cases.
std::string fatTypeName(platform::FatType type) {
  switch (type) {
    case platform::FatType::Fat12:
      return "FAT12";
    case platform::FatType::Fat16:
      return "FAT16";
    case platform::FatType::Fat32:
      return "FAT32";
  }
  return "";
}

// A file's bytes through its cluster chain.
class ChainStream : public Stream {
 public:
  // The reader is copied in, so the stream does not depend on the caller's local optional, which
  // is gone once the opening function returns.
  explicit ChainStream(platform::FatFileReader reader) : reader_(reader) {}
  // The reader's result is passed on as it is, so an empty optional stays distinct from a count of
  // zero.
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    return reader_.read(buffer);
  }
  std::uint64_t size() const override { return reader_.size(); }

 private:
  platform::FatFileReader reader_;
};

class ImageVolume : public Volume {
 public:
  // `choice.layout` must hold a value, as it is dereferenced here. Members are initialised in the
  // order they are declared, so disk_ has taken over the pointer before fat_ is built from it. A
  // first sector of 2048 puts the volume at byte 1048576.
  ImageVolume(std::shared_ptr<platform::ByteSource> disk, const platform::VolumeChoice& choice,
              const std::string& container, const std::string& shown,
              std::optional<std::vector<platform::Partition>> partitions)
      : disk_(std::move(disk)),
        firstSector_(choice.firstSector),
        fat_(*disk_, choice.firstSector * kSectorSize, *choice.layout),
        partitions_(std::move(partitions)) {
    facts_.container = container;
    facts_.partition = choice.partition;
    facts_.fatType = fatTypeName(fat_.layout().type);
    // Partition 3 of `disk.img` gives `disk.img@3`; a volume without a partition number keeps the
    // setting as shown.
    setting_ = choice.partition ? shown + "@" + std::to_string(*choice.partition) : shown;
    // Must come after the members above are set, since it reads through disk_, firstSector_ and
    // fat_.
    readBootFacts();
  }

  const VolumeFacts& facts() const override { return facts_; }
  const std::string& driveSetting() const override { return setting_; }
  bool hasSectors() const override { return true; }
  // Rounds down, so a partial sector at the end is not counted: 1000 bytes make one sector.
  std::uint64_t diskSectorCount() const override { return disk_->size() / kSectorSize; }

  std::optional<std::vector<std::uint8_t>> readDiskSector(std::uint64_t sector) override {
    // The count itself is the first number past the end. Testing before multiplying also keeps the
    // byte offset below the disk's size, so it cannot overflow.
    if (sector >= diskSectorCount()) return std::nullopt;
    std::vector<std::uint8_t> bytes(kSectorSize);
    if (!disk_->read(sector * kSectorSize, bytes)) return std::nullopt;
    return bytes;
  }

  std::uint64_t volumeFirstSector() const override { return firstSector_; }
  const platform::FatLayout* layout() const override { return &fat_.layout(); }
  const std::optional<std::vector<platform::Partition>>& partitions() const override {
    return partitions_;
  }

  std::optional<std::vector<platform::DirectoryEntry>> rootEntries() override {
    // The empty path stands for the root directory.
    return fat_.readDirectory({});
  }

  std::unique_ptr<Stream> openFile(const std::vector<std::string>& path,
                                   const std::string& name) override {
    // `path` holds the directories from the root down and `name` the file in the last of them.
    // When there is no such file the result is null, not an empty stream.
    std::optional<platform::FatFileReader> reader = fat_.openFile(path, name);
    if (!reader) return nullptr;
    return std::make_unique<ChainStream>(*reader);
  }

  // Supplies walkFiles with the three things it needs from a volume: listing a directory, telling
  // directories apart and opening an entry. The callbacks capture `this`, so they must not outlive
  // the volume.
  void forEachFile(const FileVisit& visit, const UnreadableDirectory& unreadable) override {
    WalkAccess access;
    access.list = [this](const std::vector<std::string>& path) { return fat_.readDirectory(path); };
    // Identifies a directory by its cluster, so a walk can tell when another path leads to one it
    // has already seen. One number is enough within a volume, so the first half of the pair stays
    // 0.
    access.identity = [this](const std::vector<std::string>& path)
        -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
      const std::optional<std::uint32_t> cluster = fat_.directoryIdentity(path);
      if (!cluster) return std::nullopt;
      return std::pair<std::uint64_t, std::uint64_t>{0, *cluster};
    };
    // Opens by position and ignores the name, so two entries of the same name each give their own
    // bytes.
    access.open = [this](const std::vector<std::string>& path, const std::string&,
                         std::size_t index) -> std::unique_ptr<Stream> {
      std::optional<platform::FatFileReader> reader = fat_.openEntry(path, index);
      if (!reader) return nullptr;
      return std::make_unique<ChainStream>(*reader);
    };
    walkFiles(access, visit, unreadable);
  }

 private:
  // The OEM name, serial and label from the boot sector, the root's label
  // first; an early floppy without a parameter block records none of them.
  void readBootFacts() {
    const auto sector = readDiskSector(firstSector_);
    const std::optional<std::string> rootLabel = fat_.rootLabel();
    // Set before the boot sector is examined, so the root's label is kept by either early return
    // below.
    if (rootLabel) facts_.label = *rootLabel;
    if (!sector || !platform::parseBootSector(*sector)) return;
    const std::optional<BootSectorFields> fields = readBootSectorFields(*sector);
    if (!fields) return;
    facts_.oemName = fields->oemName;
    facts_.serial = fields->serial;
    // "NO NAME" is what formatting writes when the volume is given no label.
    if (!rootLabel && fields->label != "NO NAME") facts_.label = fields->label;
  }

  // Declared before fat_, which is built from it: the disk is there first and is released after
  // fat_ is destroyed.
  std::shared_ptr<platform::ByteSource> disk_;
  std::uint64_t firstSector_ = 0;
  platform::FatVolume fat_;
  std::optional<std::vector<platform::Partition>> partitions_;
  VolumeFacts facts_;
  std::string setting_;
};

}  // namespace

// The way to make an ImageVolume from outside, as the class is local here. `choice.layout` must be
// set before the call.
std::unique_ptr<Volume> openImageVolume(
    std::shared_ptr<platform::ByteSource> disk, const platform::VolumeChoice& choice,
    const std::string& container, const std::string& shown,
    std::optional<std::vector<platform::Partition>> partitions) {
  return std::make_unique<ImageVolume>(std::move(disk), choice, container, shown,
                                       std::move(partitions));
}

}  // namespace kelmora::content
