// SPDX-License-Identifier: GPL-3.0-or-later
// VHD and VHDX: dynamic VHDs and VHDX by the project's own readers, the rest
// through libvhdi, the image and its parents opened read-only by their
// descriptors' paths, parents only when they are regular files.
#include "platform/disk/formats/vhdi_image.h"

#include <libvhdi.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/disk/formats/beside_files.h"
#include "platform/disk/formats/libyal_disk.h"
#include "platform/disk/formats/vhd_block_map.h"
#include "platform/disk/formats/vhdx_layout.h"
#include "platform/shared_library.h"

namespace kelmora::platform {

namespace {

bool startsWith(ByteSource& file, std::uint64_t offset, const char* signature) {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t length = std::strlen(signature);
  if (!file.read(offset, std::span(bytes.data(), length))) return false;
  return std::memcmp(bytes.data(), signature, length) == 0;
}

// The functions of libvhdi that are used, looked up when a VHD or VHDX is
// first opened.
struct Vhdi {
  static constexpr Library kLibrary = Library::kVhdi;
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_initialize);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_open);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_close);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_free);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_read_buffer_at_offset);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_get_disk_type);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_get_media_size);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_get_utf8_parent_filename_size);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_get_utf8_parent_filename);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_get_parent_identifier);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_get_identifier);
  KELMORA_LIBRARY_FUNCTION(libvhdi_file_set_parent_file);

  std::array<Symbol, 12> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(libvhdi_file_initialize),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_open),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_close),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_free),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_read_buffer_at_offset),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_get_disk_type),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_get_media_size),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_get_utf8_parent_filename_size),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_get_utf8_parent_filename),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_get_parent_identifier),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_get_identifier),
            KELMORA_LIBRARY_SYMBOL(libvhdi_file_set_parent_file)};
  }

  LibyalCalls calls() const {
    return {.initialize = libvhdi_file_initialize,
            .close = libvhdi_file_close,
            .free = libvhdi_file_free,
            .read = libvhdi_file_read_buffer_at_offset};
  }
};

// Opens the file found at `path` (through `opened`, its descriptor's path)
// and, for a differencing disk, its parents, appending each to the chain.
// `shown` is how the file is named in an error.
std::string openChain(const Vhdi& vhdi, const std::string& path, const std::string& opened,
                      const std::string& shown, const char* format, bool inMemory, int depth,
                      LibyalDisk& disk) {
  if (depth > kMaxChainDepth) {
    return shown + " is a " + format + " image whose chain of parents is deeper than " +
           std::to_string(kMaxChainDepth);
  }
  libvhdi_file_t* handle = disk.append();
  if (handle == nullptr) return shown + " cannot be read as a " + format + " image: out of memory";
  if (vhdi.libvhdi_file_open(handle, opened.c_str(), LIBVHDI_OPEN_READ, nullptr) != 1) {
    return shown + " is a " + format +
           " image that is damaged or truncated: its header, footer or block table cannot be "
           "read";
  }
  disk.markOpened();
  std::uint32_t type = 0;
  if (vhdi.libvhdi_file_get_disk_type(handle, &type, nullptr) != 1) {
    return shown + " is a " + format + " image of unknown disk type";
  }
  if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return "";

  std::string stored = libyalName(handle, vhdi.libvhdi_file_get_utf8_parent_filename_size,
                                  vhdi.libvhdi_file_get_utf8_parent_filename);
  std::string what = shown + " is a differencing " + format + " image";
  if (stored.empty()) return what + " that names no parent";
  stored = printable(stored);
  if (inMemory) return what + " inside an archive; unpack it beside its parent " + stored;
  std::string parent = locateBeside(stored, path);
  if (parent.empty()) return what + " whose parent " + stored + " is missing or not a regular file";
  // Opened once, here: libvhdi is given that descriptor.
  ByteSourceOpening parentFile = openFileByteSource(parent);
  if (!parentFile.source) return what + " whose parent " + parent + " cannot be opened";
  const std::string parentOpened = disk.keep(std::move(parentFile.source));
  std::size_t index = disk.length();
  std::string error = openChain(vhdi, parent, parentOpened, parent, format, false, depth + 1, disk);
  if (!error.empty()) return error;
  // A VHD names its parent's unique id: a file of that name holding another
  // disk would give a mix of two disks.
  if (std::string(format) == "VHD") {
    std::array<std::uint8_t, 16> wanted{}, found{};
    if (vhdi.libvhdi_file_get_parent_identifier(handle, wanted.data(), wanted.size(), nullptr) !=
            1 ||
        vhdi.libvhdi_file_get_identifier(disk.at(index), found.data(), found.size(), nullptr) !=
            1 ||
        wanted != found) {
      return what + " whose parent " + parent + " is another disk (its identifier differs)";
    }
  }
  if (vhdi.libvhdi_file_set_parent_file(handle, disk.at(index), nullptr) != 1) {
    return what + " that does not match its parent " + parent;
  }
  return "";
}

DiskOpening openVhdi(std::unique_ptr<ByteSource> file, const DiskContext& context,
                     const char* format) {
  // A plain dynamic VHD is read, or refused, by its own block-table reader
  // alone; libvhdi is not opened for it.
  if (std::string(format) == "VHD") {
    VhdBlockMapOpening own = openVhdBlockMap(file);
    if (own.disk) return {std::move(own.disk), format, ""};
    if (!own.problem.empty()) return {nullptr, format, context.path + " " + own.problem};
  }
  // A VHDX is read, or refused, by its own layout reader alone; only a
  // differencing one goes to libvhdi.
  if (std::string(format) == "VHDX") {
    VhdxLayoutOpening own = openVhdxLayout(file);
    if (own.disk) return {std::move(own.disk), format, ""};
    if (!own.problem.empty()) return {nullptr, format, context.path + " " + own.problem};
  }
  auto disk = std::make_unique<LibyalDisk>();
  // The library opens the file already opened and checked, by its descriptor.
  std::string path = descriptorPath(file->descriptor());
  if (context.inMemory || file->descriptor() < 0) {
    if (!disk->memory().fill(*file)) {
      return {nullptr, format, context.path + " cannot be unpacked into memory"};
    }
    path = disk->memory().path();
  }
  const Vhdi* loaded = loadLibrary<Vhdi>();
  if (loaded == nullptr) {
    return {nullptr, format,
            libraryMissing(context.path + " is a " + format + " image", Library::kVhdi)};
  }
  const Vhdi& vhdi = *loaded;
  disk->setCalls(vhdi.calls());
  std::string error = openChain(vhdi, context.path, path, context.path, format, context.inMemory,
                                context.depth, *disk);
  if (error.empty()) {
    std::uint64_t size = 0;
    if (vhdi.libvhdi_file_get_media_size(disk->front(), &size, nullptr) != 1) {
      error = context.path + " is a " + format + " image whose disk size cannot be read";
    }
    disk->setSize(size);
  }
  if (!error.empty()) return {nullptr, format, error};
  if (file) disk->keep(std::move(file));
  return {std::move(disk), format, ""};
}

}  // namespace

bool recogniseVhd(ByteSource& file) {
  if (startsWith(file, 0, "conectix")) return true;
  return file.size() >= 512 && startsWith(file, file.size() - 512, "conectix");
}

bool recogniseVhdx(ByteSource& file) { return startsWith(file, 0, "vhdxfile"); }

DiskOpening openVhd(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  return openVhdi(std::move(file), context, "VHD");
}

DiskOpening openVhdx(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  return openVhdi(std::move(file), context, "VHDX");
}

}  // namespace kelmora::platform
