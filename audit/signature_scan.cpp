// SPDX-License-Identifier: GPL-3.0-or-later
// Feeding a volume's objects to the signatures one at a time, each read as a
// stream, so that memory stays the same whatever the volume holds.
#include "audit/signature_scan.h"

#include <memory>

namespace kelmora::audit {

namespace {

// Matches a volume's files and then its boot sectors against the signatures, gathering everything
// in one VolumeScan. scanVolume either walks the files through forEachFile or opens only the
// system files that were found. Each result passes through take, which keeps the matches even when
// the scan also reports an error. What cannot be read becomes a note, and the scan goes on.
void take(content::ObjectScan scan, VolumeScan& into) {
  for (content::SignatureMatch& match : scan.matches) {
    into.matches.push_back(
        {std::move(match.source), std::move(match.name), std::move(match.object)});
  }
  if (!scan.error.empty()) into.notes.push_back(std::move(scan.error));
}

void scanSector(content::Volume& volume, std::uint64_t sector, const std::string& object,
                const content::Signatures& signatures, VolumeScan& into) {
  const std::optional<std::vector<std::uint8_t>> bytes = volume.readDiskSector(sector);
  if (!bytes) {
    into.notes.push_back("the " + object + " cannot be read, so it was not matched");
    return;
  }
  take(signatures.scan(*bytes, object), into);
}

}  // namespace

VolumeScan scanVolume(content::Volume& volume, const content::Signatures& signatures,
                      const std::array<SystemFile, 3>& files, bool allFiles) {
  VolumeScan scan;
  if (allFiles) {
    volume.forEachFile(
        [&](const std::string& path, const platform::DirectoryEntry&, content::Stream& content) {
          take(signatures.scan(content, path), scan);
        },
        [&](const std::string& path) {
          scan.notes.push_back("the folder " + path +
                               " cannot be read, so its files were not matched");
        });
  } else {
    for (const SystemFile& file : files) {
      // A missing system file is passed over without a note; only one that was found but will not
      // open gets one.
      if (!file.found) continue;
      const std::unique_ptr<content::Stream> stream = volume.openFile({}, file.name);
      if (!stream) {
        scan.notes.push_back(file.name + " cannot be opened, so it was not matched");
        continue;
      }
      take(signatures.scan(*stream, file.name), scan);
    }
  }
  // Has to come before the sector reads below; the file results stand on their own.
  if (!volume.hasSectors()) return scan;
  scanSector(volume, volume.volumeFirstSector(), "boot sector", signatures, scan);
  // Sector 0 is matched as a master boot record only when the volume reports partitions.
  if (volume.partitions()) scanSector(volume, 0, "master boot record", signatures, scan);
  return scan;
}

}  // namespace kelmora::audit
