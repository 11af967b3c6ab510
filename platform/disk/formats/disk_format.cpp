// SPDX-License-Identifier: GPL-3.0-or-later
// The table of container formats, tried in order on the file's first bytes.
#include "platform/disk/formats/disk_format.h"

#include <span>

#include "platform/disk/formats/archive_image.h"
#include "platform/disk/formats/copyqm_image.h"
#include "platform/disk/formats/ewf_image.h"
#include "platform/disk/formats/imagedisk_image.h"
#include "platform/disk/formats/qcow_image.h"
#include "platform/disk/formats/teledisk_image.h"
#include "platform/disk/formats/vdi_image.h"
#include "platform/disk/formats/vhdi_image.h"
#include "platform/disk/formats/vmdk_image.h"

namespace kelmora::platform {

namespace {

// One container format: `recognise` looks only at the file's content (never
// its name); `open` builds the disk's byte source over the file.
struct DiskFormat {
  const char* name = "";
  bool (*recognise)(ByteSource& file) = nullptr;
  DiskOpening (*open)(std::unique_ptr<ByteSource> file, const DiskContext& context) = nullptr;
};

// Formats whose signatures are most specific come first; a raw image is what
// is left.
constexpr DiskFormat kFormats[] = {
    {.name = "VDI", .recognise = recogniseVdi, .open = openVdi},
    {.name = "VHDX", .recognise = recogniseVhdx, .open = openVhdx},
    {.name = "QCOW", .recognise = recogniseQcow, .open = openQcow},
    {.name = "VMDK", .recognise = recogniseVmdk, .open = openVmdk},
    {.name = "EWF", .recognise = recogniseEwf, .open = openEwf},
    {.name = "ImageDisk", .recognise = recogniseImageDisk, .open = openImageDisk},
    {.name = "TeleDisk", .recognise = recogniseTeleDisk, .open = openTeleDisk},
    {.name = "CopyQM", .recognise = recogniseCopyQm, .open = openCopyQm},
    {.name = "archive", .recognise = recogniseArchive, .open = openArchive},
    {.name = "VHD", .recognise = recogniseVhd, .open = openVhd},
};

}  // namespace

DiskOpening openDisk(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  for (const DiskFormat& format : kFormats) {
    if (!format.recognise(*file)) continue;
    DiskOpening opening = format.open(std::move(file), context);
    if (opening.format.empty()) opening.format = format.name;
    return opening;
  }
  return DiskOpening{.disk = std::move(file), .format = "raw", .error = ""};
}

bool isArchiveFormat(const std::string& format) {
  const std::size_t space = format.rfind(' ');
  const std::string last = space == std::string::npos ? format : format.substr(space + 1);
  for (const char* name : {"zip", "7z", "tar", "gzip", "xz", "bzip2"}) {
    if (last == name) return true;
  }
  return false;
}

}  // namespace kelmora::platform
