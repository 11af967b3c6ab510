// SPDX-License-Identifier: GPL-3.0-or-later
// QCOW through libqcow, after a check of the header's version, encryption
// and incompatible features; backing files opened read-only by path, only
// when they are regular QCOW files.
#include "platform/disk/formats/qcow_image.h"

#include <libqcow.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/beside_files.h"
#include "platform/disk/formats/libyal_disk.h"
#include "platform/disk/formats/qcow_map.h"
#include "platform/shared_library.h"

namespace kelmora::platform {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'Q', 'F', 'I', 0xfb};

// Incompatible feature bits of version 3 headers.
constexpr std::uint64_t kCorruptBit = 1u << 1;
constexpr std::uint64_t kExternalDataBit = 1u << 2;
constexpr std::uint64_t kCompressionTypeBit = 1u << 3;
constexpr std::uint64_t kExtendedL2Bit = 1u << 4;
constexpr std::uint64_t kKnownBits = 0x1f;

std::string encryptionProblem(std::uint32_t method) {
  if (method == 0) return "";
  if (method == 1) return "is encrypted (AES) and cannot be read without its key";
  if (method == 2) return "is encrypted (LUKS) and cannot be read without its key";
  return "is encrypted by unknown method " + std::to_string(method);
}

// The functions of libqcow that are used, looked up when a QCOW is first
// opened.
struct Qcow {
  static constexpr Library kLibrary = Library::kQcow;
  KELMORA_LIBRARY_FUNCTION(libqcow_file_initialize);
  KELMORA_LIBRARY_FUNCTION(libqcow_file_open);
  KELMORA_LIBRARY_FUNCTION(libqcow_file_close);
  KELMORA_LIBRARY_FUNCTION(libqcow_file_free);
  KELMORA_LIBRARY_FUNCTION(libqcow_file_read_buffer_at_offset);
  KELMORA_LIBRARY_FUNCTION(libqcow_file_get_media_size);
  KELMORA_LIBRARY_FUNCTION(libqcow_file_get_utf8_backing_filename_size);
  KELMORA_LIBRARY_FUNCTION(libqcow_file_get_utf8_backing_filename);
  KELMORA_LIBRARY_FUNCTION(libqcow_file_set_parent_file);

  std::array<Symbol, 9> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(libqcow_file_initialize),
            KELMORA_LIBRARY_SYMBOL(libqcow_file_open),
            KELMORA_LIBRARY_SYMBOL(libqcow_file_close),
            KELMORA_LIBRARY_SYMBOL(libqcow_file_free),
            KELMORA_LIBRARY_SYMBOL(libqcow_file_read_buffer_at_offset),
            KELMORA_LIBRARY_SYMBOL(libqcow_file_get_media_size),
            KELMORA_LIBRARY_SYMBOL(libqcow_file_get_utf8_backing_filename_size),
            KELMORA_LIBRARY_SYMBOL(libqcow_file_get_utf8_backing_filename),
            KELMORA_LIBRARY_SYMBOL(libqcow_file_set_parent_file)};
  }
};

// The disk: the image the user named, then its backing files, each with the
// map of its clusters, checked before libqcow reads a cluster.
class QcowDisk : public LibyalDisk {
 public:
  explicit QcowDisk(const Qcow& qcow)
      : LibyalDisk({.initialize = qcow.libqcow_file_initialize,
                    .close = qcow.libqcow_file_close,
                    .free = qcow.libqcow_file_free,
                    .read = qcow.libqcow_file_read_buffer_at_offset}),
        qcow_(qcow) {}
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), size())) return false;
    if (buffer.empty()) return true;
    if (!clustersInside(offset, buffer.size())) return false;
    // A file without backing files is read through its own cluster map where
    // its clusters are plain: libqcow parses a whole L2 table on each read.
    if (maps_.size() == 1) {
      QcowClusterMap& map = *maps_.front();
      const bool plain = forEachUnit(
          offset, buffer, map.clusterSize(),
          [&map](std::uint64_t cluster, std::uint64_t inCluster, std::span<std::uint8_t> part) {
            return map.readPlain(cluster * map.clusterSize() + inCluster, part);
          });
      if (plain) return true;
    }
    return LibyalDisk::read(offset, buffer);
  }

  // False when a cluster of the range, in the first file of the chain that
  // holds it, lies past that file's end.
  bool clustersInside(std::uint64_t offset, std::size_t length) {
    const std::uint64_t end = offset + length;
    for (std::uint64_t at = offset - offset % step_; at < end; at += step_) {
      for (const std::unique_ptr<QcowClusterMap>& map : maps_) {
        ClusterPlace place = map->place(at);
        if (place == ClusterPlace::kOutside) return false;
        if (place == ClusterPlace::kInside) break;
      }
    }
    return true;
  }

  const Qcow& qcow_;
  std::vector<std::unique_ptr<QcowClusterMap>> maps_;  // one a file of the chain, in order
  std::uint64_t step_ = std::uint64_t{1} << 21;        // the smallest cluster size in the chain
};

// Opens `path` (whose header is already checked) and its backing files,
// appending each to the chain.
std::string openChain(const std::string& path, const std::string& shown, bool inMemory, int depth,
                      std::unique_ptr<ByteSource> bytes, QcowDisk& disk) {
  const Qcow& qcow = disk.qcow_;
  if (depth > kMaxChainDepth) {
    return shown + " is a QCOW image whose chain of backing files is deeper than " +
           std::to_string(kMaxChainDepth);
  }
  // libqcow opens the descriptor already checked, which the map keeps open.
  const std::string opened = bytes->descriptor() >= 0 ? descriptorPath(bytes->descriptor()) : path;
  std::string problem;
  std::unique_ptr<QcowClusterMap> map = QcowClusterMap::read(std::move(bytes), problem);
  if (!map) return shown + " " + problem;
  libqcow_file_t* handle = disk.append();
  if (handle == nullptr) return shown + " cannot be read as a QCOW image: out of memory";
  disk.maps_.push_back(std::move(map));
  if (qcow.libqcow_file_open(handle, opened.c_str(), LIBQCOW_OPEN_READ, nullptr) != 1) {
    return shown +
           " is a QCOW image that is damaged or truncated: its header or cluster tables "
           "cannot be read";
  }
  disk.markOpened();

  std::string stored = libyalName(handle, qcow.libqcow_file_get_utf8_backing_filename_size,
                                  qcow.libqcow_file_get_utf8_backing_filename);
  if (stored.empty()) return "";
  stored = printable(stored);
  std::string what = shown + " is a QCOW image with a backing file";
  if (inMemory) return what + " inside an archive; unpack it beside its backing file " + stored;
  std::string parent = locateBeside(stored, path);
  if (parent.empty()) return what + " " + stored + " that is missing or not a regular file";
  ByteSourceOpening parentBytes = openFileByteSource(parent);
  if (!parentBytes.source) return what + " " + parent + " that cannot be opened";
  if (!recogniseQcow(*parentBytes.source)) {
    return what + " " + parent + " that is not a QCOW image";
  }
  if (std::string header = qcowHeaderProblem(*parentBytes.source); !header.empty()) {
    return parent + " " + header;
  }
  std::size_t index = disk.length();
  if (std::string error =
          openChain(parent, parent, false, depth + 1, std::move(parentBytes.source), disk);
      !error.empty()) {
    return error;
  }
  if (qcow.libqcow_file_set_parent_file(handle, disk.at(index), nullptr) != 1) {
    return what + " " + parent + " that does not fit it";
  }
  return "";
}

}  // namespace

bool recogniseQcow(ByteSource& file) {
  std::array<std::uint8_t, 4> bytes{};
  return file.read(0, bytes) && bytes == kMagic;
}

std::string qcowHeaderProblem(ByteSource& file) {
  std::array<std::uint8_t, 112> header{};
  const std::uint64_t available = file.size() < header.size() ? file.size() : header.size();
  if (!file.read(0, std::span(header.data(), static_cast<std::size_t>(available)))) {
    return "is a QCOW image whose header cannot be read";
  }
  if (available < 8) return "is a QCOW image whose header is cut short";
  const std::uint32_t version = be32(header, 4);
  const std::uint64_t needed = version == 1 ? 48 : version == 2 ? 72 : 104;
  if (version < 1 || version > 3) {
    return "is a QCOW image of version " + std::to_string(version) +
           ", which is not read (versions 1 to 3 are)";
  }
  if (available < needed) return "is a QCOW image whose header is cut short";
  const std::uint32_t method = be32(header, version == 1 ? 36 : 32);
  if (std::string problem = encryptionProblem(method); !problem.empty()) {
    return "is a QCOW image that " + problem;
  }
  if (version < 3) return "";
  const std::uint64_t incompatible = be64(header, 72);
  const std::uint32_t headerLength = be32(header, 100);
  if (headerLength < 104) return "is a QCOW image whose header is cut short";
  const std::uint8_t compression = headerLength > 104 && available > 104 ? header[104] : 0;
  if ((incompatible & kExternalDataBit) != 0) {
    return "is a QCOW image whose data lies in an external data file, which is not read";
  }
  if ((incompatible & kCompressionTypeBit) != 0 || compression != 0) {
    return compression == 1 ? "is a QCOW image with zstd-compressed clusters, which are not read; "
                              "convert it with zlib compression or none"
                            : "is a QCOW image with an unknown compression type";
  }
  if ((incompatible & kExtendedL2Bit) != 0) {
    return "is a QCOW image with extended L2 entries (subclusters), which are not read";
  }
  if ((incompatible & kCorruptBit) != 0) return "is a QCOW image marked corrupt";
  if ((incompatible & ~kKnownBits) != 0) {
    return "is a QCOW image with incompatible features that are not known";
  }
  return "";
}

DiskOpening openQcow(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  if (std::string problem = qcowHeaderProblem(*file); !problem.empty()) {
    return {nullptr, "QCOW", context.path + " " + problem};
  }
  const Qcow* qcow = loadLibrary<Qcow>();
  if (qcow == nullptr) {
    return {nullptr, "QCOW", libraryMissing(context.path + " is a QCOW image", Library::kQcow)};
  }
  auto disk = std::make_unique<QcowDisk>(*qcow);
  std::string path = context.path;
  if (context.inMemory) {
    if (!disk->memory().fill(*file)) {
      return {nullptr, "QCOW", context.path + " cannot be unpacked into memory"};
    }
    path = disk->memory().path();
  }
  std::string error =
      openChain(path, context.path, context.inMemory, context.depth, std::move(file), *disk);
  if (error.empty()) {
    std::uint64_t size = 0;
    if (qcow->libqcow_file_get_media_size(disk->front(), &size, nullptr) != 1) {
      error = context.path + " is a QCOW image whose disk size cannot be read";
    }
    disk->setSize(size);
    for (const std::unique_ptr<QcowClusterMap>& map : disk->maps_) {
      disk->step_ = std::min(disk->step_, map->clusterSize());
    }
  }
  if (!error.empty()) return {nullptr, "QCOW", error};
  return {std::move(disk), "QCOW", ""};
}

}  // namespace kelmora::platform
