// SPDX-License-Identifier: GPL-3.0-or-later
// Image bytes from memory or from a host file opened read-only.
#include "platform/disk/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host_descriptor.h"

namespace kelmora::platform {

bool rangeInside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

MemoryByteSource::MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

std::uint64_t MemoryByteSource::size() const { return bytes_.size(); }

bool MemoryByteSource::read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (!rangeInside(offset, buffer.size(), bytes_.size())) return false;
  if (buffer.empty()) return true;
  std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
  return true;
}

namespace {

class FileByteSource : public ByteSource {
 public:
  FileByteSource(HostDescriptor file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }
  int descriptor() override { return file_.get(); }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), size_)) return false;
    std::size_t done = 0;
    while (done < buffer.size()) {
      ssize_t got = ::pread(file_.get(), buffer.data() + done, buffer.size() - done,
                            static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  HostDescriptor file_;
  std::uint64_t size_ = 0;
};

}  // namespace

ByteSourceOpening openFileByteSource(const std::string& path) {
  // Non-blocking, so that a FIFO put where an image was (or is looked for)
  // cannot stall the open; fstat on the descriptor then refuses it.
  HostDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return {nullptr, path + " cannot be opened: " + std::strerror(errno)};
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
    return {nullptr, path + " is neither a regular file nor a block device"};
  }
  // A block device reports its size only through seeking to its end.
  off_t end = ::lseek(file.get(), 0, SEEK_END);
  if (end < 0) return {nullptr, path + " cannot be read: " + std::strerror(errno)};
  return {std::make_unique<FileByteSource>(std::move(file), static_cast<std::uint64_t>(end)), ""};
}

}  // namespace kelmora::platform
