// SPDX-License-Identifier: GPL-3.0-or-later
// Unpacking a compressed stream, or one archive entry through libarchive (its
// zip, 7z and tar readers only), into a temporary file as far as reads need,
// and opening it as a disk again one level deeper.
#include "platform/disk/formats/archive_image.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/disk/formats/beside_files.h"
#include "platform/disk/formats/compressed_stream.h"
#include "platform/disk/formats/unpacked_file.h"
#include "platform/shared_library.h"

namespace kelmora::platform {

namespace {

// The functions of libarchive that are used, looked up when an archive is
// first opened.
struct Libarchive {
  static constexpr Library kLibrary = Library::kArchive;
  KELMORA_LIBRARY_FUNCTION(archive_read_new);
  KELMORA_LIBRARY_FUNCTION(archive_read_free);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_format_zip);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_format_7zip);
  KELMORA_LIBRARY_FUNCTION(archive_read_support_format_tar);
  KELMORA_LIBRARY_FUNCTION(archive_read_set_seek_callback);
  KELMORA_LIBRARY_FUNCTION(archive_read_open2);
  KELMORA_LIBRARY_FUNCTION(archive_read_next_header);
  KELMORA_LIBRARY_FUNCTION(archive_read_data);
  KELMORA_LIBRARY_FUNCTION(archive_entry_filetype);
  KELMORA_LIBRARY_FUNCTION(archive_entry_pathname);
  KELMORA_LIBRARY_FUNCTION(archive_entry_is_encrypted);
  KELMORA_LIBRARY_FUNCTION(archive_entry_size_is_set);
  KELMORA_LIBRARY_FUNCTION(archive_entry_size);

  std::array<Symbol, 14> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(archive_read_new),
            KELMORA_LIBRARY_SYMBOL(archive_read_free),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_format_zip),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_format_7zip),
            KELMORA_LIBRARY_SYMBOL(archive_read_support_format_tar),
            KELMORA_LIBRARY_SYMBOL(archive_read_set_seek_callback),
            KELMORA_LIBRARY_SYMBOL(archive_read_open2),
            KELMORA_LIBRARY_SYMBOL(archive_read_next_header),
            KELMORA_LIBRARY_SYMBOL(archive_read_data),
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

// A libarchive reader of zip, 7z and tar over a file read through the
// callbacks, which seek (7z needs that); null handle when it cannot start.
struct OpenArchive {
  Reader reader;
  Archive archive;
  bool opened = false;
  OpenArchive(const Libarchive& calls, ByteSource& file) : archive(calls) {
    reader.file = &file;
    if (archive.handle == nullptr) return;
    calls.archive_read_support_format_zip(archive.handle);
    calls.archive_read_support_format_7zip(archive.handle);
    calls.archive_read_support_format_tar(archive.handle);
    calls.archive_read_set_seek_callback(archive.handle, seekCallback);
    opened = calls.archive_read_open2(archive.handle, &reader, nullptr, readCallback, skipCallback,
                                      nullptr) == ARCHIVE_OK;
  }
};

// The bytes of one archive entry, read on as the unpacked file asks.
class EntryStream : public ByteStream {
 public:
  EntryStream(const Libarchive& calls, std::unique_ptr<ByteSource> file)
      : calls_(calls), file_(std::move(file)), archive_(calls, *file_) {}

  // Moves to the entry that is the `index`th regular file; false when the
  // archive fails before it.
  bool seekEntry(std::size_t index) {
    if (!archive_.opened) return false;
    struct archive_entry* entry = nullptr;
    for (std::size_t regular = 0;;) {
      const int status = calls_.archive_read_next_header(archive_.archive.handle, &entry);
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return false;
      if (calls_.archive_entry_filetype(entry) != AE_IFREG) continue;
      if (regular++ < index) continue;
      if (calls_.archive_entry_size_is_set(entry) && calls_.archive_entry_size(entry) >= 0) {
        size_ = static_cast<std::uint64_t>(calls_.archive_entry_size(entry));
      }
      return true;
    }
  }

  StreamStep next(std::span<std::uint8_t> buffer) override {
    const la_ssize_t got =
        calls_.archive_read_data(archive_.archive.handle, buffer.data(), buffer.size());
    if (got < 0) return {.length = 0, .failed = true};
    return {.length = static_cast<std::size_t>(got), .failed = false};
  }
  std::optional<std::uint64_t> statedSize() const override { return size_; }

 private:
  const Libarchive& calls_;
  std::unique_ptr<ByteSource> file_;
  OpenArchive archive_;
  std::optional<std::uint64_t> size_;
};

DiskOpening refuse(const std::string& error) { return {nullptr, "archive", error}; }

bool startsWith(const std::array<std::uint8_t, 512>& bytes, std::size_t available, std::size_t at,
                const char* signature, std::size_t length) {
  return at + length <= available && std::memcmp(bytes.data() + at, signature, length) == 0;
}

// The archive's own name by its signature ("zip", "7z", "tar", "gzip", "xz",
// "bzip2"), or none: what recognises an archive and names it in a disk's format.
std::optional<std::string> archiveName(ByteSource& file) {
  switch (recogniseCompression(file)) {
    case Compression::kGzip:
      return "gzip";
    case Compression::kXz:
      return "xz";
    case Compression::kBzip2:
      return "bzip2";
    case Compression::kNone:
      break;
  }
  std::array<std::uint8_t, 512> bytes{};
  const std::size_t available =
      file.size() < bytes.size() ? static_cast<std::size_t>(file.size()) : bytes.size();
  if (!file.read(0, std::span(bytes.data(), available))) return std::nullopt;
  if (startsWith(bytes, available, 0, "PK\x03\x04", 4)) return "zip";
  if (startsWith(bytes, available, 0, "7z\xbc\xaf\x27\x1c", 6)) return "7z";
  if (startsWith(bytes, available, 257, "ustar", 5)) return "tar";
  return std::nullopt;
}

// The entry wanted, the one named or else the only regular file: its place
// among the regular files and its name, or what went wrong.
struct Choice {
  std::size_t index = 0;
  std::string shown;
  std::string error;
  bool none = false;  // the archive holds no regular file at all
};

Choice chooseEntry(const Libarchive& calls, ByteSource& file, const DiskContext& context) {
  auto failed = [](const std::string& error) {
    return Choice{.index = 0, .shown = "", .error = error, .none = false};
  };
  OpenArchive open(calls, file);
  if (open.archive.handle == nullptr)
    return failed(context.path + " cannot be unpacked: out of memory");
  const std::string damaged = context.path + " is an archive that is damaged or truncated";
  if (!open.opened) return failed(damaged);
  std::optional<Choice> chosen;
  struct archive_entry* entry = nullptr;
  for (std::size_t regular = 0;;) {
    const int status = calls.archive_read_next_header(open.archive.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    // Damage after the entry chosen is found, if at all, when it is read.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      if (chosen) return *chosen;
      return failed(damaged);
    }
    if (calls.archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* pathname = calls.archive_entry_pathname(entry);
    const std::string name = pathname != nullptr ? pathname : "";
    const std::size_t index = regular++;
    const bool wanted = context.entry.empty() || name == context.entry;
    if (!wanted) continue;
    if (chosen) {
      return failed(context.path + " holds more than one file; name the image as " + context.path +
                    "#NAME");
    }
    chosen = Choice{
        .index = index, .shown = context.path + "#" + printable(name), .error = "", .none = false};
    if (calls.archive_entry_is_encrypted(entry)) {
      return failed(chosen->shown + " is encrypted and cannot be read without its password");
    }
    if (!context.entry.empty()) break;
  }
  if (chosen) return *chosen;
  if (!context.entry.empty())
    return failed(context.path + " has no file " + printable(context.entry));
  Choice none = failed(context.path + " is an archive that holds no file");
  none.none = true;
  return none;
}

// Opens the unpacked bytes as a disk one level deeper, shown as `shown`;
// `stream` when they are a compressed stream's (the image unless a tar).
DiskOpening openUnpacked(std::unique_ptr<ByteStream> bytes, const std::string& shown,
                         const DiskContext& context, const std::string& entry, bool stream,
                         const std::string& name) {
  std::string error;
  std::unique_ptr<UnpackedFile> unpacked =
      unpackLazily(std::move(bytes), context.unpackLimit, error);
  if (!unpacked) return refuse(shown + " cannot be unpacked: " + error);
  DiskContext inner{.path = shown,
                    .depth = context.depth + 1,
                    .entry = entry,
                    .inMemory = true,
                    .unpackLimit = context.unpackLimit,
                    .unpackedStream = stream};
  DiskOpening opening = openDisk(std::move(unpacked), inner);
  if (opening.disk && !entry.empty() && !isArchiveFormat(opening.format)) {
    return refuse(shown + " is not an archive, so it has no entry " + printable(entry));
  }
  // "zip" for an image zipped, "VHD in zip" for a VHD zipped, "tar in gzip".
  opening.format =
      opening.format == "raw" || opening.format.empty() ? name : opening.format + " in " + name;
  return opening;
}

}  // namespace

bool recogniseArchive(ByteSource& file) { return archiveName(file).has_value(); }

DiskOpening openArchive(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  if (context.depth >= kMaxChainDepth) {
    return refuse(context.path + " is an archive nested deeper than " +
                  std::to_string(kMaxChainDepth) + " levels");
  }
  // A compressed stream is the image itself, or an archive in its turn (a
  // .tar.gz): what it holds is recognised again, the entry named passed on.
  if (const Compression compression = recogniseCompression(*file);
      compression != Compression::kNone) {
    const std::string name = archiveName(*file).value_or("archive");
    StreamOpening stream = openCompressedStream(std::move(file), compression);
    if (!stream.stream) {
      return refuse(
          libraryMissing(context.path + " is a compressed image", compressionLibrary(compression)));
    }
    return openUnpacked(std::move(stream.stream), context.path, context, context.entry, true, name);
  }
  const Libarchive* library = loadLibrary<Libarchive>();
  if (library == nullptr) {
    return refuse(libraryMissing(context.path + " is an archive", Library::kArchive));
  }
  const Choice choice = chooseEntry(*library, *file, context);
  // A compressed stream is a tar only when it holds a file: else it is the
  // image itself, whatever its first sector looks like.
  if (choice.none && context.unpackedStream && context.entry.empty()) {
    return {std::move(file), "raw", ""};
  }
  if (!choice.error.empty()) return refuse(choice.error);
  const std::string name = archiveName(*file).value_or("archive");
  auto stream = std::make_unique<EntryStream>(*library, std::move(file));
  if (!stream->seekEntry(choice.index)) {
    return refuse(context.path + " is an archive that is damaged or truncated");
  }
  return openUnpacked(std::move(stream), choice.shown, context, "", false, name);
}

}  // namespace kelmora::platform
