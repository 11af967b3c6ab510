// SPDX-License-Identifier: GPL-3.0-or-later
// Unpacking one archive entry into memory through libarchive, with only the
// readers for zip, 7z and tar and the gzip, xz and bzip2 filters, and opening
// it as a disk again one level deeper.
#include "platform/disk/formats/archive_image.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/disk/formats/beside_files.h"
#include "platform/shared_library.h"

namespace kelmora::platform {

namespace {

// The functions of libarchive that are used, looked up when an archive is
// first opened; libarchive brings the compression libraries it reads with.
struct Libarchive {
  static constexpr Library kLibrary = Library::kArchive;
  KELMORA_LIBRARY_FUNCTION(archive_read_new);
  KELMORA_LIBRARY_FUNCTION(archive_read_free);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_filter_gzip);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_filter_xz);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_filter_bzip2);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_format_zip);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_format_7zip);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_format_tar);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_format_raw);
  KELMORA_LIBRARY_FUNCTION(archive_read_set_seek_callback);
  KELMORA_LIBRARY_FUNCTION(archive_read_open2);
  KELMORA_LIBRARY_FUNCTION(archive_read_next_header);
  KELMORA_LIBRARY_FUNCTION(archive_read_data);
  KELMORA_LIBRARY_FUNCTION(archive_format);
  KELMORA_LIBRARY_FUNCTION(archive_entry_filetype);
  KELMORA_LIBRARY_FUNCTION(archive_entry_pathname);
  KELMORA_LIBRARY_FUNCTION(archive_entry_is_encrypted);
  KELMORA_LIBRARY_FUNCTION(archive_entry_size_is_set);
  KELMORA_LIBRARY_FUNCTION(archive_entry_size);

  std::array<Symbol, 19> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(archive_read_new),
            KELMORA_LIBRARY_SYMBOL(archive_read_free),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_filter_gzip),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_filter_xz),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_filter_bzip2),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_format_zip),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_format_7zip),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_format_tar),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_format_raw),
            KELMORA_LIBRARY_SYMBOL(archive_read_set_seek_callback),
            KELMORA_LIBRARY_SYMBOL(archive_read_open2),
            KELMORA_LIBRARY_SYMBOL(archive_read_next_header),
            KELMORA_LIBRARY_SYMBOL(archive_read_data),
            KELMORA_LIBRARY_SYMBOL(archive_format),
            KELMORA_LIBRARY_SYMBOL(archive_entry_filetype),
            KELMORA_LIBRARY_SYMBOL(archive_entry_pathname),
            KELMORA_LIBRARY_SYMBOL(archive_entry_is_encrypted),
            KELMORA_LIBRARY_SYMBOL(archive_entry_size_is_set),
            KELMORA_LIBRARY_SYMBOL(archive_entry_size)};
  }
};

// libarchive reads the file's bytes through these callbacks, never by path.
struct Reader {
  ByteSource* file = nullptr;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
};

la_ssize_t readCallback(struct archive*, void* data, const void** block) {
  auto* reader = static_cast<Reader*>(data);
  std::uint64_t left = reader->file->size() - reader->offset;
  std::size_t length =
      left < reader->buffer.size() ? static_cast<std::size_t>(left) : reader->buffer.size();
  if (!reader->file->read(reader->offset, std::span(reader->buffer.data(), length))) return -1;
  reader->offset += length;
  *block = reader->buffer.data();
  return static_cast<la_ssize_t>(length);
}

la_int64_t seekCallback(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* reader = static_cast<Reader*>(data);
  auto size = static_cast<la_int64_t>(reader->file->size());
  la_int64_t base = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? static_cast<la_int64_t>(reader->offset)
                                         : size;
  la_int64_t target = base + offset;
  if (target < 0 || target > size) return ARCHIVE_FATAL;
  reader->offset = static_cast<std::uint64_t>(target);
  return target;
}

la_int64_t skipCallback(struct archive*, void* data, la_int64_t request) {
  auto* reader = static_cast<Reader*>(data);
  std::uint64_t left = reader->file->size() - reader->offset;
  std::uint64_t skip = request < 0 ? 0 : static_cast<std::uint64_t>(request);
  if (skip > left) skip = left;
  reader->offset += skip;
  return static_cast<la_int64_t>(skip);
}

// One libarchive reader, freed with it.
struct Archive {
  const Libarchive& library;
  struct archive* handle = library.archive_read_new();
  explicit Archive(const Libarchive& calls) : library(calls) {}
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() {
    if (handle != nullptr) library.archive_read_free(handle);
  }
};

bool startsWith(const std::array<std::uint8_t, 512>& bytes, std::size_t available, std::size_t at,
                const char* signature, std::size_t length) {
  return at + length <= available && std::memcmp(bytes.data() + at, signature, length) == 0;
}

DiskOpening refuse(const std::string& error) { return {nullptr, "archive", error}; }

std::string limitText() { return std::to_string(kArchiveEntryLimit / (1024 * 1024)) + " MiB"; }

// The entry's bytes and its name for messages, or what went wrong.
struct Unpacked {
  std::vector<std::uint8_t> bytes;
  std::string shown;
  std::string error;
};

// Unpacks the entry wanted: the one named, else the only regular file.
Unpacked unpackEntry(const Libarchive& calls, ByteSource& file, const DiskContext& context) {
  auto failed = [](const std::string& error) {
    return Unpacked{.bytes = {}, .shown = "", .error = error};
  };
  Archive archive(calls);
  if (archive.handle == nullptr) return failed(context.path + " cannot be unpacked: out of memory");
  calls.archive_read_support_filter_gzip(archive.handle);
  calls.archive_read_support_filter_xz(archive.handle);
  calls.archive_read_support_filter_bzip2(archive.handle);
  calls.archive_read_support_format_zip(archive.handle);
  calls.archive_read_support_format_7zip(archive.handle);
  calls.archive_read_support_format_tar(archive.handle);
  calls.archive_read_support_format_raw(archive.handle);
  Reader reader;
  reader.file = &file;
  calls.archive_read_set_seek_callback(archive.handle, seekCallback);
  const std::string damaged = context.path + " is an archive that is damaged or truncated";
  if (calls.archive_read_open2(archive.handle, &reader, nullptr, readCallback, skipCallback,
                               nullptr) != ARCHIVE_OK) {
    return failed(damaged);
  }

  // The entry wanted: the one named, else the only regular file.
  std::string chosen;
  std::vector<std::uint8_t> bytes;
  bool found = false;
  bool raw = false;
  struct archive_entry* entry = nullptr;
  for (;;) {
    int status = calls.archive_read_next_header(archive.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return failed(damaged);
    if (calls.archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* pathname = calls.archive_entry_pathname(entry);
    const std::string name = pathname != nullptr ? pathname : "";
    bool wanted = context.entry.empty() ? !found : name == context.entry;
    if (!wanted) {
      if (!context.entry.empty()) continue;
      return failed(context.path + " holds more than one file; name the image as " + context.path +
                    "#NAME");
    }
    found = true;
    // A compressed stream (a .gz of an image) has one nameless entry.
    raw = calls.archive_format(archive.handle) == ARCHIVE_FORMAT_RAW;
    chosen = printable(name);
    const std::string shown = raw ? context.path : context.path + "#" + chosen;
    if (calls.archive_entry_is_encrypted(entry)) {
      return failed(shown + " is encrypted and cannot be read without its password");
    }
    if (calls.archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(calls.archive_entry_size(entry)) > kArchiveEntryLimit) {
      return failed(shown + " is larger than " + limitText() +
                    " unpacked; unpack it first and name the image itself");
    }
    // Unpacked straight into the entry's buffer, allocated once when the
    // archive tells the entry's size.
    constexpr std::size_t kChunk = 64 * 1024;
    if (calls.archive_entry_size_is_set(entry) && calls.archive_entry_size(entry) > 0) {
      bytes.reserve(static_cast<std::size_t>(calls.archive_entry_size(entry)) + kChunk);
    }
    for (;;) {
      const std::size_t at = bytes.size();
      bytes.resize(at + kChunk);
      la_ssize_t got = calls.archive_read_data(archive.handle, bytes.data() + at, kChunk);
      bytes.resize(at + (got > 0 ? static_cast<std::size_t>(got) : 0));
      if (got == 0) break;
      if (got < 0)
        return failed(shown + " cannot be unpacked: the archive is damaged or truncated");
      if (bytes.size() > kArchiveEntryLimit) {
        return failed(shown + " is larger than " + limitText() +
                      " unpacked; unpack it first and name the image itself");
      }
    }
    if (!context.entry.empty()) break;
  }
  if (!found) {
    if (!context.entry.empty()) {
      return failed(context.path + " has no file " + printable(context.entry));
    }
    return failed(context.path + " is an archive that holds no file");
  }
  return Unpacked{.bytes = std::move(bytes),
                  .shown = raw ? context.path : context.path + "#" + chosen,
                  .error = ""};
}

}  // namespace

bool recogniseArchive(ByteSource& file) {
  std::array<std::uint8_t, 512> bytes{};
  std::size_t available =
      file.size() < bytes.size() ? static_cast<std::size_t>(file.size()) : bytes.size();
  if (!file.read(0, std::span(bytes.data(), available))) return false;
  return startsWith(bytes, available, 0, "PK\x03\x04", 4) ||
         startsWith(bytes, available, 0, "7z\xbc\xaf\x27\x1c", 6) ||
         startsWith(bytes, available, 0, "\x1f\x8b", 2) ||
         startsWith(bytes, available, 0,
                    "\xfd"
                    "7zXZ\x00",
                    6) ||
         startsWith(bytes, available, 0, "BZh", 3) || startsWith(bytes, available, 257, "ustar", 5);
}

DiskOpening openArchive(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  if (context.depth >= kMaxChainDepth) {
    return refuse(context.path + " is an archive nested deeper than " +
                  std::to_string(kMaxChainDepth) + " levels");
  }
  const Libarchive* library = loadLibrary<Libarchive>();
  if (library == nullptr) {
    return refuse(libraryMissing(context.path + " is an archive", Library::kArchive));
  }
  Unpacked unpacked = unpackEntry(*library, *file, context);
  if (!unpacked.error.empty()) return refuse(unpacked.error);
  // The archive's own bytes are let go first, so that archives nested in
  // archives hold at most two levels in memory at once.
  file.reset();
  DiskContext inner{
      .path = unpacked.shown, .depth = context.depth + 1, .entry = "", .inMemory = true};
  DiskOpening opening =
      openDisk(std::make_unique<MemoryByteSource>(std::move(unpacked.bytes)), inner);
  opening.format = "archive";
  return opening;
}

}  // namespace kelmora::platform
