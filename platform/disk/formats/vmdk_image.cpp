// SPDX-License-Identifier: GPL-3.0-or-later
// VMDK through libvmdk. The extent files a descriptor names are found and
// checked here (regular files only: a FIFO would block the library forever)
// and handed to libvmdk already named, read-only; parents likewise.
#include "platform/disk/formats/vmdk_image.h"

#include <libbfio.h>
#include <libvmdk.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/disk/formats/beside_files.h"
#include "platform/disk/formats/libyal_disk.h"
#include "platform/disk/formats/vmdk_grain_map.h"
#include "platform/shared_library.h"

namespace kelmora::platform {

namespace {

constexpr const char* kDescriptorStart = "# Disk DescriptorFile";

bool hasSparseSignature(ByteSource& file) {
  std::array<std::uint8_t, 4> bytes{};
  if (!file.read(0, bytes)) return false;
  return std::memcmp(bytes.data(), "KDMV", 4) == 0 || std::memcmp(bytes.data(), "COWD", 4) == 0;
}

// The functions of libvmdk that are used, looked up when a VMDK is first
// opened.
struct Vmdk {
  static constexpr Library kLibrary = Library::kVmdk;
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_initialize);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_open);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_close);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_free);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_read_buffer_at_offset);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_get_media_size);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_get_number_of_extents);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_get_extent_descriptor);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_open_extent_data_files_file_io_pool);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_get_utf8_parent_filename_size);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_get_utf8_parent_filename);
  KELMORA_LIBRARY_FUNCTION(libvmdk_handle_set_parent_handle);
  KELMORA_LIBRARY_FUNCTION(libvmdk_extent_descriptor_get_utf8_filename_size);
  KELMORA_LIBRARY_FUNCTION(libvmdk_extent_descriptor_get_utf8_filename);
  KELMORA_LIBRARY_FUNCTION(libvmdk_extent_descriptor_free);

  std::array<Symbol, 15> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(libvmdk_handle_initialize),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_open),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_close),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_free),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_read_buffer_at_offset),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_get_media_size),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_get_number_of_extents),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_get_extent_descriptor),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_open_extent_data_files_file_io_pool),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_get_utf8_parent_filename_size),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_get_utf8_parent_filename),
            KELMORA_LIBRARY_SYMBOL(libvmdk_handle_set_parent_handle),
            KELMORA_LIBRARY_SYMBOL(libvmdk_extent_descriptor_get_utf8_filename_size),
            KELMORA_LIBRARY_SYMBOL(libvmdk_extent_descriptor_get_utf8_filename),
            KELMORA_LIBRARY_SYMBOL(libvmdk_extent_descriptor_free)};
  }
};

// The functions of libbfio, the library through which libvmdk reads the
// extent files it is handed: the one libvmdk itself loads.
struct Bfio {
  static constexpr Library kLibrary = Library::kBfio;
  KELMORA_LIBRARY_FUNCTION(libbfio_pool_initialize);
  KELMORA_LIBRARY_FUNCTION(libbfio_pool_append_handle);
  KELMORA_LIBRARY_FUNCTION(libbfio_pool_free);
  KELMORA_LIBRARY_FUNCTION(libbfio_file_initialize);
  KELMORA_LIBRARY_FUNCTION(libbfio_file_set_name);
  KELMORA_LIBRARY_FUNCTION(libbfio_handle_free);

  std::array<Symbol, 6> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(libbfio_pool_initialize),
            KELMORA_LIBRARY_SYMBOL(libbfio_pool_append_handle),
            KELMORA_LIBRARY_SYMBOL(libbfio_pool_free),
            KELMORA_LIBRARY_SYMBOL(libbfio_file_initialize),
            KELMORA_LIBRARY_SYMBOL(libbfio_file_set_name),
            KELMORA_LIBRARY_SYMBOL(libbfio_handle_free)};
  }
};

// Both libraries, loaded together.
struct VmdkLibraries {
  const Vmdk& vmdk;
  const Bfio& bfio;
};

// The disk: the image the user named, then its parents, each with the pool
// of its extent files, which its handle reads but does not own; the pools
// are freed once the handles are closed.
class VmdkDisk : public LibyalDisk {
 public:
  explicit VmdkDisk(const VmdkLibraries& libraries)
      : LibyalDisk({.initialize = libraries.vmdk.libvmdk_handle_initialize,
                    .close = libraries.vmdk.libvmdk_handle_close,
                    .free = libraries.vmdk.libvmdk_handle_free,
                    .read = libraries.vmdk.libvmdk_handle_read_buffer_at_offset}),
        libraries_(libraries) {}
  ~VmdkDisk() override {
    closeChain();
    for (libbfio_pool_t*& pool : pools_) libraries_.bfio.libbfio_pool_free(&pool, nullptr);
  }
  VmdkDisk(const VmdkDisk&) = delete;
  VmdkDisk& operator=(const VmdkDisk&) = delete;

  // A new, empty pool kept until the disk closes; null when out of memory.
  libbfio_pool_t* newPool() {
    libbfio_pool_t* pool = nullptr;
    if (libraries_.bfio.libbfio_pool_initialize(&pool, 0, 16, nullptr) != 1) return nullptr;
    pools_.push_back(pool);
    return pool;
  }

  const VmdkLibraries libraries_;

 private:
  std::vector<libbfio_pool_t*> pools_;
};

std::string extentName(const Vmdk& vmdk, libvmdk_extent_descriptor_t* extent) {
  return libyalName(extent, vmdk.libvmdk_extent_descriptor_get_utf8_filename_size,
                    vmdk.libvmdk_extent_descriptor_get_utf8_filename);
}

bool appendExtent(const Bfio& bfio, libbfio_pool_t* pool, const std::string& path) {
  libbfio_handle_t* handle = nullptr;
  if (bfio.libbfio_file_initialize(&handle, nullptr) != 1) return false;
  int entry = 0;
  if (bfio.libbfio_file_set_name(handle, path.c_str(), path.size(), nullptr) != 1 ||
      bfio.libbfio_pool_append_handle(pool, &entry, handle, LIBBFIO_OPEN_READ, nullptr) != 1) {
    bfio.libbfio_handle_free(&handle, nullptr);
    return false;
  }
  return true;
}

// Finds the extent files of an opened handle and opens them as a pool. A
// sparse file with a single extent is that extent itself, whatever name its
// embedded descriptor gives.
std::string openExtents(libvmdk_handle_t* handle, VmdkDisk& disk, const std::string& path,
                        const std::string& opened, const std::string& shown, bool sparse,
                        bool inMemory) {
  const Vmdk& vmdk = disk.libraries_.vmdk;
  int count = 0;
  if (vmdk.libvmdk_handle_get_number_of_extents(handle, &count, nullptr) != 1 || count < 1 ||
      count > 4096) {
    return shown + " is a VMDK image whose descriptor lists no usable extents";
  }
  libbfio_pool_t* extents = disk.newPool();
  if (extents == nullptr) return shown + " cannot be read as a VMDK image: out of memory";
  for (int index = 0; index < count; ++index) {
    libvmdk_extent_descriptor_t* extent = nullptr;
    if (vmdk.libvmdk_handle_get_extent_descriptor(handle, index, &extent, nullptr) != 1) {
      return shown + " is a VMDK image whose descriptor is damaged";
    }
    std::string stored = printable(extentName(vmdk, extent));
    vmdk.libvmdk_extent_descriptor_free(&extent, nullptr);
    std::string found;
    if (sparse && count == 1) {
      found = opened;
    } else if (inMemory) {
      return shown +
             " is a VMDK descriptor inside an archive; its extents lie in other files, so "
             "unpack it with them";
    } else {
      found = locateBeside(stored, path);
      if (found.empty()) {
        return shown + " is a VMDK image whose extent " + stored +
               " is missing or not a regular file";
      }
      // Opened once, here: libbfio is given that descriptor.
      ByteSourceOpening file = openFileByteSource(found);
      if (!file.source) {
        return shown + " is a VMDK image whose extent " + stored +
               " is missing or not a regular file";
      }
      found = disk.keep(std::move(file.source));
    }
    if (!appendExtent(disk.libraries_.bfio, extents, found)) {
      return shown + " cannot be read as a VMDK image: out of memory";
    }
  }
  if (vmdk.libvmdk_handle_open_extent_data_files_file_io_pool(handle, extents, nullptr) != 1) {
    return shown + " is a VMDK image whose extents are damaged or truncated";
  }
  return "";
}

// Opens the file found at `path` (through `opened`, its descriptor's path)
// with its extents and, for a snapshot, its parents, appending each to the
// chain.
std::string openChain(const std::string& path, const std::string& opened, const std::string& shown,
                      bool sparse, bool inMemory, int depth, VmdkDisk& disk) {
  const Vmdk& vmdk = disk.libraries_.vmdk;
  if (depth > kMaxChainDepth) {
    return shown + " is a VMDK image whose chain of parents is deeper than " +
           std::to_string(kMaxChainDepth);
  }
  libvmdk_handle_t* handle = disk.append();
  if (handle == nullptr) return shown + " cannot be read as a VMDK image: out of memory";
  if (vmdk.libvmdk_handle_open(handle, opened.c_str(), LIBVMDK_OPEN_READ, nullptr) != 1) {
    return shown +
           " is a VMDK image that is damaged or truncated: its header or descriptor "
           "cannot be read";
  }
  disk.markOpened();
  if (std::string error = openExtents(handle, disk, path, opened, shown, sparse, inMemory);
      !error.empty()) {
    return error;
  }

  std::string stored = libyalName(handle, vmdk.libvmdk_handle_get_utf8_parent_filename_size,
                                  vmdk.libvmdk_handle_get_utf8_parent_filename);
  if (stored.empty()) return "";
  stored = printable(stored);
  std::string what = shown + " is a VMDK snapshot";
  if (inMemory) return what + " inside an archive; unpack it beside its parent " + stored;
  std::string parent = locateBeside(stored, path);
  if (parent.empty()) return what + " whose parent " + stored + " is missing or not a regular file";
  ByteSourceOpening parentBytes = openFileByteSource(parent);
  if (!parentBytes.source || !recogniseVmdk(*parentBytes.source)) {
    return what + " whose parent " + parent + " is not a VMDK image";
  }
  bool parentSparse = hasSparseSignature(*parentBytes.source);
  const std::string parentOpened = disk.keep(std::move(parentBytes.source));
  std::size_t index = disk.length();
  if (std::string error =
          openChain(parent, parentOpened, parent, parentSparse, false, depth + 1, disk);
      !error.empty()) {
    return error;
  }
  if (vmdk.libvmdk_handle_set_parent_handle(handle, disk.at(index), nullptr) != 1) {
    return what + " that does not fit its parent " + parent;
  }
  return "";
}

}  // namespace

bool recogniseVmdk(ByteSource& file) {
  if (hasSparseSignature(file)) return true;
  std::array<std::uint8_t, 21> start{};
  return file.read(0, start) && std::memcmp(start.data(), kDescriptorStart, start.size()) == 0;
}

DiskOpening openVmdk(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  // A plain monolithic sparse disk is read, or refused, by its own grain-map
  // reader alone; libvmdk is not opened for it.
  if (VmdkGrainMapOpening own = openVmdkGrainMap(file); own.disk) {
    return {std::move(own.disk), "VMDK", ""};
  } else if (!own.problem.empty()) {
    return {nullptr, "VMDK", context.path + " " + own.problem};
  }
  const Vmdk* vmdk = loadLibrary<Vmdk>();
  const Bfio* bfio = vmdk != nullptr ? loadLibrary<Bfio>() : nullptr;
  if (vmdk == nullptr || bfio == nullptr) {
    return {nullptr, "VMDK",
            libraryMissing(context.path + " is a VMDK image",
                           vmdk == nullptr ? Library::kVmdk : Library::kBfio)};
  }
  auto disk = std::make_unique<VmdkDisk>(VmdkLibraries{.vmdk = *vmdk, .bfio = *bfio});
  // The library opens the file already opened and checked, by its descriptor.
  std::string path = descriptorPath(file->descriptor());
  const bool sparse = hasSparseSignature(*file);
  if (context.inMemory || file->descriptor() < 0) {
    if (!disk->memory().fill(*file)) {
      return {nullptr, "VMDK", context.path + " cannot be unpacked into memory"};
    }
    path = disk->memory().path();
  }
  std::string error =
      openChain(context.path, path, context.path, sparse, context.inMemory, context.depth, *disk);
  if (error.empty()) {
    std::uint64_t size = 0;
    if (vmdk->libvmdk_handle_get_media_size(disk->front(), &size, nullptr) != 1) {
      error = context.path + " is a VMDK image whose disk size cannot be read";
    }
    disk->setSize(size);
  }
  if (!error.empty()) return {nullptr, "VMDK", error};
  // libbfio may open the extent again later by its descriptor's path.
  if (file) disk->keep(std::move(file));
  return {std::move(disk), "VMDK", ""};
}

}  // namespace kelmora::platform
