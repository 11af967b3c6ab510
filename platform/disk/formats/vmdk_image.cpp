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

namespace kelmora::platform {

namespace {

constexpr const char* kDescriptorStart = "# Disk DescriptorFile";

bool hasSparseSignature(ByteSource& file) {
  std::array<std::uint8_t, 4> bytes{};
  if (!file.read(0, bytes)) return false;
  return std::memcmp(bytes.data(), "KDMV", 4) == 0 || std::memcmp(bytes.data(), "COWD", 4) == 0;
}

// One opened VMDK: the handle and the pool of its extent files, which the
// handle reads but does not own.
struct VmdkFile {
  libvmdk_handle_t* handle = nullptr;
  libbfio_pool_t* extents = nullptr;
  bool opened = false;
  bool extentsOpened = false;
  VmdkFile() = default;
  VmdkFile(const VmdkFile&) = delete;
  VmdkFile& operator=(const VmdkFile&) = delete;
  ~VmdkFile() {
    if (opened) libvmdk_handle_close(handle, nullptr);
    if (handle != nullptr) libvmdk_handle_free(&handle, nullptr);
    if (extents != nullptr) libbfio_pool_free(&extents, nullptr);
  }
};

// The disk: the image the user named, then its parents; children close
// before the parents they read through to.
class VmdkDisk : public ByteSource {
 public:
  ~VmdkDisk() override {
    while (!chain_.empty()) chain_.erase(chain_.begin());
  }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), size_)) return false;
    if (buffer.empty()) return true;
    ssize_t got =
        libvmdk_handle_read_buffer_at_offset(chain_.front()->handle, buffer.data(), buffer.size(),
                                             static_cast<off64_t>(offset), nullptr);
    return got >= 0 && static_cast<std::size_t>(got) == buffer.size();
  }

  std::vector<std::unique_ptr<VmdkFile>> chain_;
  MemoryFile memory_;
  std::uint64_t size_ = 0;
};

std::string extentName(libvmdk_extent_descriptor_t* extent) {
  std::size_t size = 0;
  if (libvmdk_extent_descriptor_get_utf8_filename_size(extent, &size, nullptr) != 1 || size == 0 ||
      size > 4096) {
    return "";
  }
  std::vector<std::uint8_t> name(size);
  if (libvmdk_extent_descriptor_get_utf8_filename(extent, name.data(), name.size(), nullptr) != 1) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(name.data()));
}

std::string parentName(libvmdk_handle_t* handle) {
  std::size_t size = 0;
  if (libvmdk_handle_get_utf8_parent_filename_size(handle, &size, nullptr) != 1 || size == 0 ||
      size > 4096) {
    return "";
  }
  std::vector<std::uint8_t> name(size);
  if (libvmdk_handle_get_utf8_parent_filename(handle, name.data(), name.size(), nullptr) != 1) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(name.data()));
}

bool appendExtent(libbfio_pool_t* pool, const std::string& path) {
  libbfio_handle_t* handle = nullptr;
  if (libbfio_file_initialize(&handle, nullptr) != 1) return false;
  int entry = 0;
  if (libbfio_file_set_name(handle, path.c_str(), path.size(), nullptr) != 1 ||
      libbfio_pool_append_handle(pool, &entry, handle, LIBBFIO_OPEN_READ, nullptr) != 1) {
    libbfio_handle_free(&handle, nullptr);
    return false;
  }
  return true;
}

// Finds the extent files of an opened handle and opens them as a pool. A
// sparse file with a single extent is that extent itself, whatever name its
// embedded descriptor gives.
std::string openExtents(VmdkFile& file, const std::string& path, const std::string& shown,
                        bool sparse, bool inMemory) {
  int count = 0;
  if (libvmdk_handle_get_number_of_extents(file.handle, &count, nullptr) != 1 || count < 1 ||
      count > 4096) {
    return shown + " is a VMDK image whose descriptor lists no usable extents";
  }
  if (libbfio_pool_initialize(&file.extents, 0, 16, nullptr) != 1) {
    return shown + " cannot be read as a VMDK image: out of memory";
  }
  for (int index = 0; index < count; ++index) {
    libvmdk_extent_descriptor_t* extent = nullptr;
    if (libvmdk_handle_get_extent_descriptor(file.handle, index, &extent, nullptr) != 1) {
      return shown + " is a VMDK image whose descriptor is damaged";
    }
    std::string stored = printable(extentName(extent));
    libvmdk_extent_descriptor_free(&extent, nullptr);
    std::string found;
    if (sparse && count == 1) {
      found = path;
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
    }
    if (!appendExtent(file.extents, found)) {
      return shown + " cannot be read as a VMDK image: out of memory";
    }
  }
  if (libvmdk_handle_open_extent_data_files_file_io_pool(file.handle, file.extents, nullptr) != 1) {
    return shown + " is a VMDK image whose extents are damaged or truncated";
  }
  return "";
}

// Opens `path` with its extents and, for a snapshot, its parents, appending
// each to the chain.
std::string openChain(const std::string& path, const std::string& shown, bool sparse, bool inMemory,
                      int depth, VmdkDisk& disk) {
  if (depth > kMaxChainDepth) {
    return shown + " is a VMDK image whose chain of parents is deeper than " +
           std::to_string(kMaxChainDepth);
  }
  auto file = std::make_unique<VmdkFile>();
  if (libvmdk_handle_initialize(&file->handle, nullptr) != 1) {
    return shown + " cannot be read as a VMDK image: out of memory";
  }
  if (libvmdk_handle_open(file->handle, path.c_str(), LIBVMDK_OPEN_READ, nullptr) != 1) {
    return shown +
           " is a VMDK image that is damaged or truncated: its header or descriptor "
           "cannot be read";
  }
  file->opened = true;
  if (std::string error = openExtents(*file, path, shown, sparse, inMemory); !error.empty()) {
    return error;
  }
  libvmdk_handle_t* handle = file->handle;
  disk.chain_.push_back(std::move(file));

  std::string stored = parentName(handle);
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
  std::size_t index = disk.chain_.size();
  if (std::string error = openChain(parent, parent, parentSparse, false, depth + 1, disk);
      !error.empty()) {
    return error;
  }
  if (libvmdk_handle_set_parent_handle(handle, disk.chain_[index]->handle, nullptr) != 1) {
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
  auto disk = std::make_unique<VmdkDisk>();
  std::string path = context.path;
  const bool sparse = hasSparseSignature(*file);
  if (context.inMemory) {
    if (!disk->memory_.fill(*file)) {
      return {nullptr, "VMDK", context.path + " cannot be unpacked into memory"};
    }
    path = disk->memory_.path();
  }
  std::string error = openChain(path, context.path, sparse, context.inMemory, context.depth, *disk);
  if (error.empty()) {
    std::uint64_t size = 0;
    if (libvmdk_handle_get_media_size(disk->chain_.front()->handle, &size, nullptr) != 1) {
      error = context.path + " is a VMDK image whose disk size cannot be read";
    }
    disk->size_ = size;
  }
  if (!error.empty()) return {nullptr, "VMDK", error};
  return {std::move(disk), "VMDK", ""};
}

}  // namespace kelmora::platform
