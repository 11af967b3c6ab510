// EWF through libewf: the segments beside the first are found by libewf's
// naming rules, checked to be regular files, and opened read-only.
#include "platform/disk/formats/ewf_image.h"

#include <libewf.h>

#include <array>
#include <cstring>

#include "platform/disk/formats/beside_files.h"
#include "platform/disk/formats/libyal_disk.h"

namespace kelmora::platform {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};

// The segments libewf would open for the first one, in order; just the file
// itself when its name does not follow the segment naming.
std::vector<std::string> segmentsOf(const std::string& path) {
  char** names = nullptr;
  int count = 0;
  std::vector<std::string> segments;
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, nullptr) == 1 &&
      count > 0) {
    for (int i = 0; i < count; ++i) segments.emplace_back(names[i]);
    libewf_glob_free(names, count, nullptr);
  }
  if (segments.empty()) segments.push_back(path);
  return segments;
}

const LibyalCalls kEwfCalls = {
    .initialize = libewf_handle_initialize,
    .close = libewf_handle_close,
    .free = libewf_handle_free,
    .read = libewf_handle_read_random,
};

DiskOpening refuse(const std::string& error) { return {nullptr, "EWF", error}; }

// Opens the segments into `disk`; empty, or what is wrong.
std::string openSegments(LibyalDisk& disk, const std::vector<std::string>& segments,
                         const std::string& shown, const std::string& lastShown) {
  libewf_handle_t* handle = disk.append();
  if (handle == nullptr) return shown + " cannot be read as an EWF image: out of memory";
  std::vector<char*> names;
  for (const std::string& segment : segments) names.push_back(const_cast<char*>(segment.c_str()));
  if (libewf_handle_open(handle, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ,
                         nullptr) != 1) {
    return shown + " is an EWF image that is damaged or truncated, or a segment is missing (" +
           std::to_string(segments.size()) + (segments.size() == 1 ? " segment" : " segments") +
           " found)";
  }
  disk.markOpened();
  // A set whose last segment does not close it lacks segments after it.
  if (libewf_handle_segment_files_corrupted(handle, nullptr) != 0) {
    return shown + " is an EWF image whose segments are incomplete: the segment after " +
           lastShown + " is missing, or a segment is damaged";
  }
  size64_t size = 0;
  if (libewf_handle_get_media_size(handle, &size, nullptr) != 1) {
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
  auto disk = std::make_unique<LibyalDisk>(kEwfCalls);
  const std::string last = segments.empty() ? shown : printable(segments.back());
  if (std::string error = openSegments(*disk, segments, shown, last); !error.empty()) {
    return refuse(error);
  }
  return {std::move(disk), "EWF", ""};
}

DiskOpening openEwf(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  if (context.inMemory) {
    // A single segment unpacked from an archive; it has no segments beside it.
    auto disk = std::make_unique<LibyalDisk>(kEwfCalls);
    if (!disk->memory().fill(*file))
      return refuse(context.path + " cannot be unpacked into memory");
    if (std::string error =
            openSegments(*disk, {disk->memory().path()}, context.path, context.path);
        !error.empty()) {
      return refuse(error);
    }
    return {std::move(disk), "EWF", ""};
  }
  std::vector<std::string> segments = segmentsOf(context.path);
  if (segments.size() > 9999) return refuse(context.path + " is an EWF image of too many segments");
  for (const std::string& segment : segments) {
    if (!isRegularFile(segment)) {
      return refuse(context.path + " is an EWF image whose segment " + printable(segment) +
                    " is not a regular file");
    }
  }
  return openEwfSegments(segments, context.path);
}

}  // namespace kelmora::platform
