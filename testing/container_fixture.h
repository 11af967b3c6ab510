// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): container images made from raw FAT images by the
// real tools (qemu-img, ewfacquire, zip, gzip, ...) in a temporary folder,
// and the entries a drive setting yields compared with what mdir lists for
// the raw original.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/drives/drive.h"
#include "testing/fat_image_fixture.h"
#include "testing/temp_tree.h"

namespace kelmora::testing {

// True when a tool is on PATH (or in /usr/sbin, /sbin).
inline bool haveTool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
    if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs a shell command line with TZ=UTC in `folder` ("" on success, else the
// command and its output), for pipelines such as "gzip -c a > a.gz".
inline std::string runShell(const std::string& folder, const std::string& line) {
  return runTool({"/bin/sh", "-c", "cd '" + folder + "' && " + line});
}

// The system files of a PC-DOS 3.30 floppy, with a directory and a file in
// it, as the container tests use them.
inline const std::vector<ImageFile>& containerTestFiles() {
  static const std::vector<ImageFile> files = {
      {"IBMBIO.COM", 22100, {1987, 3, 18, 12, 0, 0}, 0x07},
      {"IBMDOS.COM", 30159, {1987, 3, 17, 12, 0, 0}, 0x07},
      {"COMMAND.COM", 25307, {1987, 3, 17, 12, 0, 0}, 0x20},
      {"DOS", 0, {1990, 1, 2, 3, 4, 6}, 0x10},
      {"DOS/FORMAT.COM", 11616, {1999, 12, 31, 23, 59, 58}, 0x21},
  };
  return files;
}

// A 4 MiB hard-disk image with an MBR and one FAT12 partition from sector
// 2048 holding the container test files; mdir reads it as "PATH@@1048576".
inline std::string makeSmallHardDisk(const std::string& path) {
  if (std::string error = makePartitionedImage(path, 4, "start=2048, type=1\n"); !error.empty()) {
    return error;
  }
  VolumeOptions options;
  options.sizeKiB = 3072;
  return formatPartition(path, 2048, options, containerTestFiles());
}

// The small hard disk made as disk.img in `work` and converted by qemu-img
// to `name` there with the output options given ("-O", "vpc", ...).
inline std::string convertSmallDisk(const TempTree& work, const std::string& name,
                                    const std::vector<std::string>& options) {
  if (std::string error = makeSmallHardDisk(work.path("disk.img")); !error.empty()) return error;
  std::vector<std::string> args = {"qemu-img", "convert", "-f", "raw"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {work.path("disk.img"), work.path(name)});
  return runTool(args);
}

// "" when the root of the drive a setting names holds the same entries
// (names, directory bits, sizes, stamps to the minute) as mdir lists for the
// root of `raw` (a path, or "PATH@@OFFSET"); else what differs.
inline std::string rootDiffersFromMdir(const std::string& setting, const std::string& raw) {
  platform::DriveOpening opening = platform::openDrive(setting);
  if (!opening.drive) return "cannot open " + setting + ": " + opening.error;
  auto entries = opening.drive->readDirectory({});
  if (!entries) return "cannot read the root of " + setting;
  std::vector<ListedEntry> listed;
  if (std::string error = listDirectory(raw, "", listed); !error.empty()) return error;
  if (entries->size() != listed.size()) {
    return std::to_string(entries->size()) + " entries in " + setting + ", mdir lists " +
           std::to_string(listed.size());
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const platform::DirectoryEntry& e = (*entries)[i];
    const ListedEntry& l = listed[i];
    bool same = e.name == l.name && ((e.attributes & 0x10) != 0) == l.directory &&
                (l.directory || e.size == l.size) && 1980 + (e.date >> 9) == l.year &&
                ((e.date >> 5) & 15) == l.month && (e.date & 31) == l.day &&
                (e.time >> 11) == l.hour && ((e.time >> 5) & 63) == l.minute;
    if (!same) {
      return "entry " + std::to_string(i) + " is " + e.name + " " + std::to_string(e.size) +
             " bytes, mdir lists " + l.name + " " + std::to_string(l.size) + " bytes";
    }
  }
  return "";
}

}  // namespace kelmora::testing
