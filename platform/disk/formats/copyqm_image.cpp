// SPDX-License-Identifier: GPL-3.0-or-later
// CopyQM reader. The header holds, like a boot sector's parameter block, the
// sector size (03h), sectors per track (10h) and heads (12h), then the
// cylinders stored (5Ah) and the comment's length (6Fh); its 133 bytes sum to
// zero. The body is a series of runs, each a signed 16-bit length: N > 0 is N
// bytes as they are, N < 0 one byte repeated -N times; CopyQM writes no run
// of length 0.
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
// Runs are found again from the nearest point passed: run starts at least
// 64 KiB of the disk apart, 16,384 of them (16 bytes each), so over the first
// GiB or more, where a floppy's volume lies, a read goes back no further.
constexpr std::uint64_t kCheckpointSpacing = 65536;
constexpr std::size_t kMaxCheckpoints = 16384;

// The body's runs, decoded on demand from its start, or from the nearest
// point already passed: memory stays the same however many runs there are.
// The data ends at a run cut short by the end of the file or of no length.
class CopyQmBody {
 public:
  CopyQmBody(ByteSource& file, std::uint64_t bodyStart, std::uint64_t diskSize)
      : cursor_(file), diskSize_(diskSize), end_(diskSize) {
    checkpoints_.push_back({.disk = 0, .file = bodyStart});
  }

  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer, ByteSource& file) {
    if (!rangeInside(offset, buffer.size(), diskSize_)) return false;
    while (!buffer.empty()) {
      if (!findRun(offset)) return false;
      const std::uint64_t within = offset - run_.start;
      const auto piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), run_.length - within));
      if (run_.stored) {
        if (!file.read(run_.data + within, buffer.first(piece))) return false;
      } else {
        std::memset(buffer.data(), run_.fill, piece);
      }
      buffer = buffer.subspan(piece);
      offset += piece;
    }
    return true;
  }

 private:
  struct Checkpoint {
    std::uint64_t disk = 0;  // where a run starts in the disk
    std::uint64_t file = 0;  // and its length field in the file
  };
  struct Run {
    std::uint64_t start = 0;  // in the disk
    std::uint64_t length = 0;
    std::uint64_t next = 0;  // the next run's length field in the file
    std::uint64_t data = 0;  // the stored bytes in the file
    bool stored = false;
    std::uint8_t fill = 0;
  };

  // Makes `run_` the run that holds `offset`; false when the data ends first.
  bool findRun(std::uint64_t offset) {
    if (offset >= end_) return false;
    if (offset >= run_.start && offset - run_.start < run_.length) return true;
    Checkpoint from{.disk = run_.start + run_.length, .file = run_.next};
    if (run_.length == 0 || offset < run_.start) {
      auto after = std::upper_bound(
          checkpoints_.begin(), checkpoints_.end(), offset,
          [](std::uint64_t at, const Checkpoint& point) { return at < point.disk; });
      from = *std::prev(after);
    }
    while (true) {
      if (!decode(from)) {
        run_ = Run{};
        end_ = from.disk;
        return false;
      }
      if (run_.start >= checkpoints_.back().disk + kCheckpointSpacing &&
          checkpoints_.size() < kMaxCheckpoints) {
        checkpoints_.push_back(from);
      }
      if (offset < run_.start + run_.length) return true;
      from = Checkpoint{.disk = run_.start + run_.length, .file = run_.next};
    }
  }

  // The run whose length field is at `at`.
  bool decode(const Checkpoint& at) {
    std::array<std::uint8_t, 2> length{};
    cursor_.seek(at.file);
    if (!cursor_.take(length)) return false;
    const auto count = static_cast<std::int16_t>(le16(length, 0));
    run_ = Run{.start = at.disk,
               .length = 0,
               .next = 0,
               .data = cursor_.offset(),
               .stored = count > 0,
               .fill = 0};
    if (count > 0) {
      run_.length = static_cast<std::uint64_t>(count);
      if (!cursor_.skip(run_.length)) return false;
    } else if (count < 0) {
      run_.length = static_cast<std::uint64_t>(-std::int32_t{count});
      std::array<std::uint8_t, 1> fill{};
      if (!cursor_.take(fill)) return false;
      run_.fill = fill[0];
    } else {
      return false;
    }
    run_.next = cursor_.offset();
    run_.length = std::min(run_.length, diskSize_ - at.disk);
    return true;
  }

  FileCursor cursor_;
  std::uint64_t diskSize_ = 0;
  std::uint64_t end_ = 0;                // where the data is known to end
  std::vector<Checkpoint> checkpoints_;  // by disk offset, the first at the body's start
  Run run_;                              // the run last decoded
};

// The disk's sectors at the places the header's geometry gives them.
class CopyQmArchive : public FloppyArchive {
 public:
  CopyQmArchive(std::unique_ptr<ByteSource> file, std::uint64_t bodyStart,
                const FloppyGeometry& geometry, std::uint32_t cylinders)
      : file_(std::move(file)),
        geometry_(geometry),
        cylinders_(cylinders),
        body_(*file_, bodyStart, geometry.sectorCount * geometry.sectorSize) {}

  FloppyGeometry ownGeometry() const override { return geometry_; }

  bool readSector(std::uint64_t cylinder, std::uint32_t head, std::uint32_t number,
                  std::span<std::uint8_t> sector) override {
    if (cylinder >= cylinders_ || head >= geometry_.heads || number == 0 ||
        number > geometry_.sectorsPerTrack || sector.size() != geometry_.sectorSize) {
      return false;
    }
    const std::uint64_t index =
        (cylinder * geometry_.heads + head) * geometry_.sectorsPerTrack + number - 1;
    return body_.read(index * geometry_.sectorSize, sector, *file_);
  }

 private:
  std::unique_ptr<ByteSource> file_;
  FloppyGeometry geometry_;
  std::uint32_t cylinders_ = 0;
  CopyQmBody body_;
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
  const std::uint64_t bodyStart = kHeaderSize + le16(header, 0x6F);
  if (bodyStart > file->size()) return refuse(context, "whose comment is cut short");
  const FloppyGeometry geometry{.sectorSize = sectorSize,
                                .sectorsPerTrack = perTrack,
                                .heads = heads,
                                .sectorCount = std::uint64_t{cylinders} * heads * perTrack};
  return DiskOpening{.disk = makeFloppyDisk(std::make_unique<CopyQmArchive>(
                         std::move(file), bodyStart, geometry, cylinders)),
                     .format = "CopyQM",
                     .error = ""};
}

}  // namespace kelmora::platform
