// SPDX-License-Identifier: GPL-3.0-or-later
// EWF through libewf: the segments beside the first are found by libewf's
// naming rules, checked to be regular files, and opened read-only.
#include "platform/disk/formats/ewf_image.h"

#include <libewf.h>

#include <array>
#include <cstring>

#include "platform/disk/formats/beside_files.h"
#include "platform/disk/formats/libyal_disk.h"
#include "platform/shared_library.h"

namespace kelmora::platform {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};

// The functions of libewf that are used, looked up when an EWF image is
// first opened.
struct Ewf {
  static constexpr Library kLibrary = Library::kEwf;
  KELMORA_LIBRARY_FUNCTION(libewf_glob);
  KELMORA_LIBRARY_FUNCTION(libewf_glob_free);
  KELMORA_LIBRARY_FUNCTION(libewf_handle_initialize);
  KELMORA_LIBRARY_FUNCTION(libewf_handle_open);
  KELMORA_LIBRARY_FUNCTION(libewf_handle_close);
  KELMORA_LIBRARY_FUNCTION(libewf_handle_free);
  KELMORA_LIBRARY_FUNCTION(libewf_handle_read_random);
  KELMORA_LIBRARY_FUNCTION(libewf_handle_segment_files_corrupted);
  KELMORA_LIBRARY_FUNCTION(libewf_handle_get_media_size);

  std::array<Symbol, 9> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(libewf_glob),
            KELMORA_LIBRARY_SYMBOL(libewf_glob_free),
            KELMORA_LIBRARY_SYMBOL(libewf_handle_initialize),
            KELMORA_LIBRARY_SYMBOL(libewf_handle_open),
            KELMORA_LIBRARY_SYMBOL(libewf_handle_close),
            KELMORA_LIBRARY_SYMBOL(libewf_handle_free),
            KELMORA_LIBRARY_SYMBOL(libewf_handle_read_random),
            KELMORA_LIBRARY_SYMBOL(libewf_handle_segment_files_corrupted),
            KELMORA_LIBRARY_SYMBOL(libewf_handle_get_media_size)};
  }

  LibyalCalls calls() const {
    return {.initialize = libewf_handle_initialize,
            .close = libewf_handle_close,
            .free = libewf_handle_free,
            .read = libewf_handle_read_random};
  }
};

// The segments libewf would open for the first one, in order; just the file
// itself when its name does not follow the segment naming.
std::vector<std::string> segmentsOf(const Ewf& ewf, const std::string& path) {
  char** names = nullptr;
  int count = 0;
  std::vector<std::string> segments;
  if (ewf.libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, nullptr) ==
          1 &&
      count > 0) {
    for (int i = 0; i < count; ++i) segments.emplace_back(names[i]);
    ewf.libewf_glob_free(names, count, nullptr);
  }
  if (segments.empty()) segments.push_back(path);
  return segments;
}

DiskOpening refuse(const std::string& error) { return {nullptr, "EWF", error}; }

std::string missing(const std::string& shown) {
  return libraryMissing(shown + " is an EWF image", Library::kEwf);
}

// Opens the segments into `disk`; empty, or what is wrong.
std::string openSegments(const Ewf& ewf, LibyalDisk& disk, const std::vector<std::string>& segments,
                         const std::string& shown, const std::string& lastShown) {
  libewf_handle_t* handle = disk.append();
  if (handle == nullptr) return shown + " cannot be read as an EWF image: out of memory";
  std::vector<char*> names;
  for (const std::string& segment : segments) names.push_back(const_cast<char*>(segment.c_str()));
  if (ewf.libewf_handle_open(handle, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ,
                             nullptr) != 1) {
    return shown + " is an EWF image that is damaged or truncated, or a segment is missing (" +
           std::to_string(segments.size()) + (segments.size() == 1 ? " segment" : " segments") +
           " found)";
  }
  disk.markOpened();
  // A set whose last segment does not close it lacks segments after it.
  if (ewf.libewf_handle_segment_files_corrupted(handle, nullptr) != 0) {
    return shown + " is an EWF image whose segments are incomplete: the segment after " +
           lastShown + " is missing, or a segment is damaged";
  }
  size64_t size = 0;
  if (ewf.libewf_handle_get_media_size(handle, &size, nullptr) != 1) {
    return shown + " is an EWF image whose disk size cannot be read";
  }
  disk.setSize(size);
  return "";
}

}  // namespace

bool recogniseEwf(ByteSource& file) {
  std::array<std::uint8_t, 8> bytes{};
  return file.read(0, bytes) && bytes == kSignature;
}

DiskOpening openEwfSegments(const std::vector<std::string>& segments, const std::string& shown) {
  const Ewf* ewf = loadLibrary<Ewf>();
  if (ewf == nullptr) return refuse(missing(shown));
  auto disk = std::make_unique<LibyalDisk>(ewf->calls());
  const std::string last = segments.empty() ? shown : printable(segments.back());
  if (std::string error = openSegments(*ewf, *disk, segments, shown, last); !error.empty()) {
    return refuse(error);
  }
  return {std::move(disk), "EWF", ""};
}

DiskOpening openEwf(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  const Ewf* ewf = loadLibrary<Ewf>();
  if (ewf == nullptr) return refuse(missing(context.path));
  if (context.inMemory) {
    // A single segment unpacked from an archive; it has no segments beside it.
    auto disk = std::make_unique<LibyalDisk>(ewf->calls());
    if (!disk->memory().fill(*file))
      return refuse(context.path + " cannot be unpacked into memory");
    if (std::string error =
            openSegments(*ewf, *disk, {disk->memory().path()}, context.path, context.path);
        !error.empty()) {
      return refuse(error);
    }
    return {std::move(disk), "EWF", ""};
  }
  std::vector<std::string> segments = segmentsOf(*ewf, context.path);
  if (segments.size() > 9999) return refuse(context.path + " is an EWF image of too many segments");
  // Each segment is opened once, here, and libewf given its descriptor; the
  // first is the file already opened.
  auto disk = std::make_unique<LibyalDisk>(ewf->calls());
  std::vector<std::string> opened;
  for (const std::string& segment : segments) {
    if (opened.empty() && segment == context.path && file->descriptor() >= 0) {
      opened.push_back(disk->keep(std::move(file)));
      continue;
    }
    ByteSourceOpening segmentFile =
        isRegularFile(segment) ? openFileByteSource(segment) : ByteSourceOpening{};
    if (!segmentFile.source || segmentFile.source->descriptor() < 0) {
      return refuse(context.path + " is an EWF image whose segment " + printable(segment) +
                    " is not a regular file");
    }
    opened.push_back(disk->keep(std::move(segmentFile.source)));
  }
  const std::string last = segments.empty() ? context.path : printable(segments.back());
  if (std::string error = openSegments(*ewf, *disk, opened, context.path, last); !error.empty()) {
    return refuse(error);
  }
  return {std::move(disk), "EWF", ""};
}

}  // namespace kelmora::platform
