// VHD and VHDX through libvhdi: the image and its parents are opened
// read-only by path, parents only when they are regular files.
#include "platform/disk/formats/vhdi_image.h"

#include <libvhdi.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/disk/formats/beside_files.h"
#include "platform/disk/formats/vhd_block_map.h"

namespace kelmora::platform {

namespace {

bool startsWith(ByteSource& file, std::uint64_t offset, const char* signature) {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t length = std::strlen(signature);
  if (!file.read(offset, std::span(bytes.data(), length))) return false;
  return std::memcmp(bytes.data(), signature, length) == 0;
}

// One opened libvhdi file; closed and freed with it.
struct VhdiFile {
  libvhdi_file_t* handle = nullptr;
  bool opened = false;
  VhdiFile() = default;
  VhdiFile(const VhdiFile&) = delete;
  VhdiFile& operator=(const VhdiFile&) = delete;
  ~VhdiFile() {
    if (opened) libvhdi_file_close(handle, nullptr);
    if (handle != nullptr) libvhdi_file_free(&handle, nullptr);
  }
};

// The disk: the image the user named first, then its parents; each child
// reads through to its parent, so the children close first.
class VhdiDisk : public ByteSource {
 public:
  ~VhdiDisk() override {
    while (!chain_.empty()) chain_.erase(chain_.begin());
  }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), size_)) return false;
    if (buffer.empty()) return true;
    if (direct_) return direct_->read(offset, buffer);
    ssize_t got =
        libvhdi_file_read_buffer_at_offset(chain_.front()->handle, buffer.data(), buffer.size(),
                                           static_cast<off64_t>(offset), nullptr);
    return got >= 0 && static_cast<std::size_t>(got) == buffer.size();
  }

  std::vector<std::unique_ptr<VhdiFile>> chain_;
  // A plain dynamic VHD, read from its block table here once libvhdi has
  // opened and accepted it; null otherwise.
  std::unique_ptr<ByteSource> direct_;
  MemoryFile memory_;
  std::uint64_t size_ = 0;
};

std::string parentName(libvhdi_file_t* handle) {
  std::size_t size = 0;
  if (libvhdi_file_get_utf8_parent_filename_size(handle, &size, nullptr) != 1 || size == 0 ||
      size > 4096) {
    return "";
  }
  std::vector<std::uint8_t> name(size);
  if (libvhdi_file_get_utf8_parent_filename(handle, name.data(), name.size(), nullptr) != 1) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(name.data()));
}

// Opens `path` and, for a differencing disk, its parents, appending each to
// the chain. `shown` is how the file is named in an error.
std::string openChain(const std::string& path, const std::string& shown, const char* format,
                      bool inMemory, int depth, VhdiDisk& disk) {
  if (depth > kMaxChainDepth) {
    return shown + " is a " + format + " image whose chain of parents is deeper than " +
           std::to_string(kMaxChainDepth);
  }
  auto file = std::make_unique<VhdiFile>();
  if (libvhdi_file_initialize(&file->handle, nullptr) != 1) {
    return shown + " cannot be read as a " + format + " image: out of memory";
  }
  if (libvhdi_file_open(file->handle, path.c_str(), LIBVHDI_OPEN_READ, nullptr) != 1) {
    return shown + " is a " + format +
           " image that is damaged or truncated: its header, footer or block table cannot be "
           "read";
  }
  file->opened = true;
  std::uint32_t type = 0;
  if (libvhdi_file_get_disk_type(file->handle, &type, nullptr) != 1) {
    return shown + " is a " + format + " image of unknown disk type";
  }
  libvhdi_file_t* handle = file->handle;
  disk.chain_.push_back(std::move(file));
  if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return "";

  std::string stored = parentName(handle);
  std::string what = shown + " is a differencing " + format + " image";
  if (stored.empty()) return what + " that names no parent";
  stored = printable(stored);
  if (inMemory) return what + " inside an archive; unpack it beside its parent " + stored;
  std::string parent = locateBeside(stored, path);
  if (parent.empty()) return what + " whose parent " + stored + " is missing or not a regular file";
  std::size_t index = disk.chain_.size();
  std::string error = openChain(parent, parent, format, false, depth + 1, disk);
  if (!error.empty()) return error;
  // A VHD names its parent's unique id: a file of that name holding another
  // disk would give a mix of two disks.
  if (std::string(format) == "VHD") {
    std::array<std::uint8_t, 16> wanted{}, found{};
    if (libvhdi_file_get_parent_identifier(handle, wanted.data(), wanted.size(), nullptr) != 1 ||
        libvhdi_file_get_identifier(disk.chain_[index]->handle, found.data(), found.size(),
                                    nullptr) != 1 ||
        wanted != found) {
      return what + " whose parent " + parent + " is another disk (its identifier differs)";
    }
  }
  if (libvhdi_file_set_parent_file(handle, disk.chain_[index]->handle, nullptr) != 1) {
    return what + " that does not match its parent " + parent;
  }
  return "";
}

DiskOpening openVhdi(std::unique_ptr<ByteSource> file, const DiskContext& context,
                     const char* format) {
  auto disk = std::make_unique<VhdiDisk>();
  std::string path = context.path;
  if (context.inMemory) {
    if (!disk->memory_.fill(*file)) {
      return {nullptr, format, context.path + " cannot be unpacked into memory"};
    }
    path = disk->memory_.path();
  }
  std::string error = openChain(path, context.path, format, context.inMemory, context.depth, *disk);
  if (error.empty()) {
    std::uint64_t size = 0;
    if (libvhdi_file_get_media_size(disk->chain_.front()->handle, &size, nullptr) != 1) {
      error = context.path + " is a " + format + " image whose disk size cannot be read";
    }
    disk->size_ = size;
  }
  if (!error.empty()) return {nullptr, format, error};
  if (std::string(format) == "VHD" && disk->chain_.size() == 1) {
    disk->direct_ = openVhdBlockMap(file, disk->size_);
  }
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
