// SPDX-License-Identifier: GPL-3.0-or-later
// CopyQM reader. The header holds, like a boot sector's parameter block, the
// sector size (03h), sectors per track (10h) and heads (12h), then the
// cylinders stored (5Ah) and the comment's length (6Fh); its 133 bytes sum to
// zero. The body is a series of runs, each a signed 16-bit length: N > 0 is N
// bytes as they are, N < 0 one byte repeated -N times.
#include "platform/disk/formats/copyqm_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/floppy_sectors.h"

namespace kelmora::platform {

namespace {

constexpr std::size_t kHeaderSize = 133;

struct Run {
  std::uint64_t start = 0;   // in the disk
  std::uint64_t length = 0;  // bytes of the disk
  std::uint64_t offset = 0;  // in the file, for stored bytes
  bool stored = false;
  std::uint8_t fill = 0;
};

class CopyQmDisk : public ByteSource {
 public:
  CopyQmDisk(std::unique_ptr<ByteSource> file, std::vector<Run> runs, std::uint64_t size)
      : file_(std::move(file)), runs_(std::move(runs)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  // Bytes past the last run (a body cut short) cannot be read.
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (!rangeInside(offset, buffer.size(), size_)) return false;
    auto run = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                [](std::uint64_t at, const Run& r) { return at < r.start; });
    if (run == runs_.begin()) return buffer.empty();
    for (--run; !buffer.empty(); ++run) {
      if (run == runs_.end() || offset >= run->start + run->length) return false;
      std::uint64_t within = offset - run->start;
      std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), run->length - within));
      if (run->stored) {
        if (!file_->read(run->offset + within, buffer.first(piece))) return false;
      } else {
        std::memset(buffer.data(), run->fill, piece);
      }
      buffer = buffer.subspan(piece);
      offset += piece;
    }
    return true;
  }

 private:
  std::unique_ptr<ByteSource> file_;
  std::vector<Run> runs_;  // consecutive, from the disk's start
  std::uint64_t size_ = 0;
};

DiskOpening refuse(const DiskContext& context, const std::string& problem) {
  return DiskOpening{
      .disk = nullptr, .format = "CopyQM", .error = context.path + " is a CopyQM image " + problem};
}

}  // namespace

bool recogniseCopyQm(ByteSource& file) {
  std::array<std::uint8_t, 3> start{};
  return file.read(0, start) && start == std::array<std::uint8_t, 3>{'C', 'Q', 0x14};
}

DiskOpening openCopyQm(std::unique_ptr<ByteSource> file, const DiskContext& context) {
  std::array<std::uint8_t, kHeaderSize> header{};
  if (!file->read(0, header)) return refuse(context, "whose header is cut short");
  if (std::accumulate(header.begin(), header.end(), 0u) % 256 != 0) {
    return refuse(context, "whose header is damaged (its checksum does not match)");
  }
  const std::uint32_t sectorSize = le16(header, 0x03);
  const std::uint32_t perTrack = le16(header, 0x10);
  const std::uint32_t heads = le16(header, 0x12);
  const std::uint32_t cylinders = header[0x5A];
  if (sectorSize < 128 || sectorSize > 8192 || (sectorSize & (sectorSize - 1)) != 0 ||
      perTrack == 0 || perTrack > 255 || heads == 0 || heads > 255 || cylinders == 0) {
    return refuse(context, "whose geometry is not valid (" + std::to_string(cylinders) +
                               " cylinders, " + std::to_string(heads) + " heads, " +
                               std::to_string(perTrack) + " sectors of " +
                               std::to_string(sectorSize) + " bytes)");
  }
  const std::uint64_t diskSize = std::uint64_t{cylinders} * heads * perTrack * sectorSize;
  FileCursor cursor(*file);
  if (!cursor.skip(kHeaderSize + le16(header, 0x6F))) {
    return refuse(context, "whose comment is cut short");
  }
  std::vector<Run> runs;
  std::uint64_t decoded = 0;
  for (std::array<std::uint8_t, 2> length{}; decoded < diskSize && cursor.take(length);) {
    auto count = static_cast<std::int16_t>(le16(length, 0));
    Run run{
        .start = decoded, .length = 0, .offset = cursor.offset(), .stored = count > 0, .fill = 0};
    if (count > 0) {
      run.length = static_cast<std::uint64_t>(count);
      if (!cursor.skip(run.length)) return refuse(context, "whose data is cut short");
    } else if (count < 0) {
      run.length = static_cast<std::uint64_t>(-std::int32_t{count});
      std::array<std::uint8_t, 1> fill{};
      if (!cursor.take(fill)) return refuse(context, "whose data is cut short");
      run.fill = fill[0];
    }
    if (run.length == 0) continue;
    run.length = std::min(run.length, diskSize - decoded);
    decoded += run.length;
    runs.push_back(run);
  }
  return DiskOpening{
      .disk = std::make_unique<CopyQmDisk>(std::move(file), std::move(runs), diskSize),
      .format = "CopyQM",
      .error = ""};
}

}  // namespace kelmora::platform
