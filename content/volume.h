// SPDX-License-Identifier: GPL-3.0-or-later
// What the check never reads, over the same drive and disk readers: a volume's
// facts, any sector of its disk, and the bytes of its files, for the audit and
// the baseline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/directory_entry.h"
#include "platform/disk/fat_volume.h"
#include "platform/disk/formats/disk_format.h"
#include "platform/disk/partition_table.h"

namespace kelmora::content {

// Bytes read front to back: a file's content, a boot record.
class Stream {
 public:
  virtual ~Stream() = default;
  // Fills the front of `buffer`; the count read, 0 at the end. nullopt when
  // the bytes cannot be read (a broken cluster chain, a damaged image).
  virtual std::optional<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  // The bytes the stream holds in all, as its directory entry gives it.
  virtual std::uint64_t size() const = 0;
};

struct VolumeFacts {
  std::string container;         // "raw", "VHD", "zip", ...; "directory" for a host folder
  std::optional<int> partition;  // the partition number; none for a whole-disk volume
  std::string fatType;           // "FAT12", "FAT16", "FAT32"; empty on a directory drive
  std::string oemName;           // the boot sector's, blanks kept off the end
  std::string label;             // the root directory's label, else the boot sector's
  std::string serial;            // "1234-ABCD"; empty when the boot sector records none
};

// One FAT volume or host folder, open for reading.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual const VolumeFacts& facts() const = 0;
  // The drive setting under which the check sees this same volume
  // (PATH, PATH@N, PATH#ENTRY@N), for the check's worker.
  virtual const std::string& driveSetting() const = 0;

  // The disk's sectors, 512 bytes each, counting from 0 at the start of the
  // disk (not the volume); false on a directory drive, which has none.
  virtual bool hasSectors() const = 0;
  virtual std::uint64_t diskSectorCount() const = 0;
  // nullopt when the sector lies past the disk or cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> readDiskSector(std::uint64_t sector) = 0;
  // Where the volume starts on its disk, in sectors.
  virtual std::uint64_t volumeFirstSector() const = 0;
  // The volume's layout from its boot sector; null on a directory drive.
  virtual const platform::FatLayout* layout() const = 0;
  // The disk's partition table; none for a whole-disk volume.
  virtual const std::optional<std::vector<platform::Partition>>& partitions() const = 0;

  // The root's entries as a search in directory order finds them.
  virtual std::optional<std::vector<platform::DirectoryEntry>> rootEntries() = 0;
  // The content of an entry of the directory `path` (components from the
  // root), through its cluster chain or the host file; null when there is no
  // such file. The stream reads through the volume, which must outlive it.
  virtual std::unique_ptr<Stream> openFile(const std::vector<std::string>& path,
                                           const std::string& name) = 0;
  // Every file of the volume, directories walked in order, each handed to
  // `visit` with its path ("DOS\\FORMAT.COM") and its content; a directory
  // that cannot be read is skipped, and said through `unreadable` ("\\" for
  // the root); a file that cannot be opened comes with a stream that cannot
  // be read, and a directory met again (a loop) is not walked twice.
  virtual void forEachFile(
      const std::function<void(const std::string& path, const platform::DirectoryEntry& entry,
                               Stream& content)>& visit,
      const std::function<void(const std::string& path)>& unreadable) = 0;
};

struct VolumesOpening {
  std::vector<std::unique_ptr<Volume>> volumes;  // every FAT volume the path holds
  std::string container;                         // the format found, when known
  std::string error;                             // why none: the path holds no readable disk
  bool damaged = false;  // a container recognised but damaged, not merely no disk
  // Which of `volumes` the check's drive takes for the path itself (the
  // first FAT partition by its rules); none when it would take none of them.
  std::optional<std::size_t> checked;
};

// Every FAT volume a path holds: a host folder, an image or block device
// (every FAT partition of a partitioned disk), any container; PATH@N opens
// that partition alone.
VolumesOpening openVolumes(const std::string& path,
                           std::uint64_t unpackLimit = platform::kDefaultUnpackLimit);

}  // namespace kelmora::content
