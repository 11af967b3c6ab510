// SPDX-License-Identifier: GPL-3.0-or-later
// Every file of a volume, directories walked depth first in directory order,
// each directory once: what forEachFile of every kind of volume shares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/volume.h"

namespace kelmora::content {

// What a walk reads of a volume.
struct WalkAccess {
  std::function<std::optional<std::vector<platform::DirectoryEntry>>(
      const std::vector<std::string>& path)>
      list;
  // Tells each directory from every other, so that one met again (a loop
  // through a damaged FAT or a host link) is not walked twice.
  std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(
      const std::vector<std::string>& path)>
      identity;
  // The file `name`, at `index` of its directory's listing.
  std::function<std::unique_ptr<Stream>(const std::vector<std::string>& path,
                                        const std::string& name, std::size_t index)>
      open;
};

using FileVisit = std::function<void(const std::string& path, const platform::DirectoryEntry& entry,
                                     Stream& content)>;
using UnreadableDirectory = std::function<void(const std::string& path)>;

// Hands each file to `visit` with its path ("DOS\\FORMAT.COM"); a file that
// cannot be opened comes with a stream that cannot be read. A directory
// that cannot be listed goes to `unreadable` ("\\" for the root).
void walkFiles(const WalkAccess& access, const FileVisit& visit,
               const UnreadableDirectory& unreadable);

// A stream that cannot be read, for a file that cannot be opened.
class UnreadableStream : public Stream {
 public:
  explicit UnreadableStream(std::uint64_t size) : size_(size) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override;
  std::uint64_t size() const override { return size_; }

 private:
  std::uint64_t size_ = 0;
};

}  // namespace kelmora::content
