// SPDX-License-Identifier: GPL-3.0-or-later
// What the libyal disk libraries (libvhdi, libvmdk, libewf) share:
// their handles and errors are all intptr_t, and each initialises, reads,
// closes and frees a handle alike. A disk is a chain of such handles.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk/byte_source.h"
#include "platform/disk/formats/beside_files.h"

namespace kelmora::platform {

using LibyalHandle = std::intptr_t;
using LibyalError = std::intptr_t;

// One library's calls on a handle.
struct LibyalCalls {
  int (*initialize)(LibyalHandle** handle, LibyalError** error) = nullptr;
  int (*close)(LibyalHandle* handle, LibyalError** error) = nullptr;
  int (*free)(LibyalHandle** handle, LibyalError** error) = nullptr;
  ssize_t (*read)(LibyalHandle* handle, void* buffer, std::size_t size, off64_t offset,
                  LibyalError** error) = nullptr;
};

// A name a library stores in an image (a parent, an extent), read through its
// size call and its copy call; empty when there is none or it is over 4 KiB.
template <typename Owner>
std::string libyalName(Owner* owner, int (*sizeCall)(Owner*, std::size_t*, LibyalError**),
                       int (*copyCall)(Owner*, std::uint8_t*, std::size_t, LibyalError**)) {
  std::size_t size = 0;
  if (sizeCall(owner, &size, nullptr) != 1 || size == 0 || size > 4096) return "";
  std::vector<std::uint8_t> name(size);
  if (copyCall(owner, name.data(), name.size(), nullptr) != 1) return "";
  name.back() = 0;
  return std::string(reinterpret_cast<const char*>(name.data()));
}

// The disk of a chain of handles: the image the user named first, then its
// parents. Reads go to the first, which reads through to its parents, so the
// children close first.
class LibyalDisk : public ByteSource {
 public:
  // The calls are given once the library is loaded, before the first handle.
  LibyalDisk() = default;
  explicit LibyalDisk(const LibyalCalls& calls) : calls_(calls) {}
  ~LibyalDisk() override { closeChain(); }
  LibyalDisk(const LibyalDisk&) = delete;
  LibyalDisk& operator=(const LibyalDisk&) = delete;

  std::uint64_t size() const override { return size_; }
  // Through the first handle of the chain.
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

  void setCalls(const LibyalCalls& calls) { calls_ = calls; }
  // A new handle at the end of the chain; null when the library cannot make one.
  LibyalHandle* append();
  // Marks the last handle opened, so that it is closed before it is freed.
  void markOpened() { chain_.back().opened = true; }
  LibyalHandle* front() const { return chain_.front().handle; }
  LibyalHandle* at(std::size_t index) const { return chain_[index].handle; }
  std::size_t length() const { return chain_.size(); }
  void setSize(std::uint64_t size) { size_ = size; }

  // The in-memory copy of a container unpacked from an archive.
  MemoryFile& memory() { return memory_; }
  // Keeps a file of the chain open for the life of the disk and gives the
  // path a library opens it by, its own descriptor's /proc/self/fd/N, so
  // that a name swapped meanwhile cannot redirect the library.
  std::string keep(std::unique_ptr<ByteSource> file) {
    const std::string path = descriptorPath(file->descriptor());
    kept_.push_back(std::move(file));
    return path;
  }

 protected:
  // Closes and frees every handle, children first; a subclass whose own
  // members the handles use calls it from its destructor.
  void closeChain();

 private:
  struct Link {
    LibyalHandle* handle = nullptr;
    bool opened = false;
  };
  LibyalCalls calls_;
  std::vector<Link> chain_;
  MemoryFile memory_;
  std::vector<std::unique_ptr<ByteSource>> kept_;
  std::uint64_t size_ = 0;
};

}  // namespace kelmora::platform
