// SPDX-License-Identifier: GPL-3.0-or-later
// QCOW read through its own cluster map, after a check of the header's
// version, encryption and incompatible features; backing files, QCOW or raw,
// opened read-only by path, only when they are regular files.
#include "platform/disk/formats/qcow_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/beside_files.h"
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

// Opens the QCOW file `bytes` (whose header is already checked) and its
// backing files: a QCOW file read here the same way, or a raw image.
// `shown` is how the file is named in an error, `path` where it lies.
std::unique_ptr<QcowClusterMap> openChain(const std::string& path, const std::string& shown,
                                          bool inMemory, int depth,
                                          std::unique_ptr<ByteSource> bytes, std::string& error) {
  if (depth > kMaxChainDepth) {
    error = shown + " is a QCOW image whose chain of backing files is deeper than " +
            std::to_string(kMaxChainDepth);
    return nullptr;
  }
  std::string problem;
  std::unique_ptr<QcowClusterMap> map = QcowClusterMap::read(std::move(bytes), problem);
  if (!map) {
    error = shown + " " + problem;
    return nullptr;
  }
  if (map->backingName().empty()) return map;
  const std::string stored = printable(map->backingName());
  const std::string what = shown + " is a QCOW image with a backing file";
  if (inMemory) {
    error = what + " inside an archive; unpack it beside its backing file " + stored;
    return nullptr;
  }
  const std::string parent = locateBeside(stored, path);
  if (parent.empty()) {
    error = what + " " + stored + " that is missing or not a regular file";
    return nullptr;
  }
  ByteSourceOpening parentBytes = openFileByteSource(parent);
  if (!parentBytes.source) {
    error = what + " " + parent + " that cannot be opened";
    return nullptr;
  }
  const std::string& format = map->backingFormat();
  if (recogniseQcow(*parentBytes.source) && format != "raw") {
    if (std::string header = qcowHeaderProblem(*parentBytes.source); !header.empty()) {
      error = parent + " " + header;
      return nullptr;
    }
    std::unique_ptr<QcowClusterMap> backing =
        openChain(parent, parent, false, depth + 1, std::move(parentBytes.source), error);
    if (!backing) return nullptr;
    map->setBacking(std::move(backing));
    return map;
  }
  if (!format.empty() && format != "raw") {
    error = what + " " + parent + " that is not a QCOW or raw image";
    return nullptr;
  }
  map->setBacking(std::move(parentBytes.source));
  return map;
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
  // zlib is asked for on every QCOW, so that a missing one is named at once
  // rather than as unreadable compressed clusters later.
  if (!qcowInflateAvailable()) {
    return {nullptr, "QCOW", libraryMissing(context.path + " is a QCOW image", Library::kZlib)};
  }
  std::string error;
  std::unique_ptr<QcowClusterMap> disk = openChain(context.path, context.path, context.inMemory,
                                                   context.depth, std::move(file), error);
  if (!disk) return {nullptr, "QCOW", error};
  return {std::move(disk), "QCOW", ""};
}

}  // namespace kelmora::platform
