// SPDX-License-Identifier: GPL-3.0-or-later
// The files a container names beside itself (parents, extents, segments),
// found and checked before any library opens them, and host paths for
// container bytes that live only in memory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// True for a regular file (never a FIFO, device or directory, which a
// library could block on or misread).
bool isRegularFile(const std::string& path);

// The folder part of a host path ("." when it has none).
std::string folderOf(const std::string& path);

// The last component of a stored name, whether '/' or '\' separates its parts.
std::string lastComponent(const std::string& stored);

// Where a container's stored reference lies: the stored path as written
// (relative to the container's folder), else a file of its last component
// beside the container. Empty when neither is a regular file.
std::string locateBeside(const std::string& stored, const std::string& containerPath);

// The test seam: called with each file locateBeside finds, between its check
// and the caller's open, so that a test can swap the file there. Nothing but
// the tests sets it.
void setFoundBesideHookForTest(void (*hook)(const std::string& path));

// The text with control bytes replaced by '?', so that names read from an
// image cannot break the one-line error or reach the terminal.
std::string printable(const std::string& text);

// The path by which a library opens the file of a host descriptor
// (/proc/self/fd/N), never the name the file was found by.
std::string descriptorPath(int descriptor);

// A sealed, read-only in-memory copy of a byte source that libraries can open
// by path (/proc/self/fd/N), for containers unpacked from an archive.
class MemoryFile {
 public:
  MemoryFile() = default;
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Copies the source; false when the host refuses or a read fails.
  bool fill(ByteSource& source);
  std::string path() const;

 private:
  int fd_ = -1;
};

}  // namespace kelmora::platform
