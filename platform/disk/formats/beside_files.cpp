// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and checking the files beside a container; in-memory copies.
#include "platform/disk/formats/beside_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kelmora::platform {

// Turns the name a container stores for a companion file into a host path that was a regular file
// when checked, and gives bytes held by descriptor a path under /proc/self/fd. locateBeside tries
// the stored path first, then its last component in the container's folder, and passes a hit
// through the test hook before returning it. A MemoryFile has to be filled successfully before its
// path is used, and it owns the descriptor behind that path until it is destroyed.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes too.
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& stored) {
  std::size_t separator = stored.find_last_of("/\\");
  return separator == std::string::npos ? stored : stored.substr(separator + 1);
}

namespace {

void (*foundBesideHook)(const std::string& path) = nullptr;

std::string found(const std::string& path) {
  if (foundBesideHook != nullptr) foundBesideHook(path);
  return path;
}

}  // namespace

void setFoundBesideHookForTest(void (*hook)(const std::string& path)) { foundBesideHook = hook; }

std::string locateBeside(const std::string& stored, const std::string& containerPath) {
  if (stored.empty()) return "";
  std::string folder = folderOf(containerPath);
  std::string asWritten = stored.front() == '/' ? stored : folder + "/" + stored;
  if (isRegularFile(asWritten)) return found(asWritten);
  // For C:\VMs\parent.vhd stored in vm/child.vhd, the first try is vm/C:\VMs\parent.vhd and the
  // second vm/parent.vhd.
  std::string name = lastComponent(stored);
  if (name.empty() || name == "." || name == "..") return "";
  std::string beside = folder + "/" + name;
  return isRegularFile(beside) ? found(beside) : "";
}

std::string printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and UTF-8 letters would
    // turn into '?'.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool MemoryFile::fill(ByteSource& source) {
  // One fill per object: a failed copy keeps its descriptor, so a retry needs a new MemoryFile.
  if (fd_ >= 0) return false;
  // A source already kept in a host file (an unpacked archive entry) is
  // opened there, not copied into memory.
  if (source.descriptor() >= 0) {
    // The duplicate has its own number, so the destructor can close it and leave the source's
    // open.
    fd_ = ::fcntl(source.descriptor(), F_DUPFD_CLOEXEC, 0);
    return fd_ >= 0;
  }
  fd_ = ::memfd_create("kelmora-container", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) return false;
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::uint64_t offset = 0; offset < source.size();) {
    std::uint64_t left = source.size() - offset;
    std::size_t length = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
    std::span<std::uint8_t> piece(chunk.data(), length);
    if (!source.read(offset, piece)) return false;
    // write may take fewer bytes than asked, so the rest of the chunk is offered again.
    for (std::size_t done = 0; done < length;) {
      ssize_t wrote = ::write(fd_, piece.data() + done, length - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += static_cast<std::size_t>(wrote);
    }
    offset += length;
  }
  // Sealed: nothing that opens the copy can change it.
  return ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

std::string MemoryFile::path() const { return descriptorPath(fd_); }

std::string descriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

}  // namespace kelmora::platform
