// SPDX-License-Identifier: GPL-3.0-or-later
// Unpacking a stream into an unnamed temporary file as reads reach further,
// or block by block where the stream allows, leaving whole blocks of zeros as
// holes.
#include "platform/disk/formats/unpacked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace kelmora::platform {

namespace {

// Bytes unpacked a step, and the blocks that are left as holes when zero.
constexpr std::size_t kStep = 1 << 20;
constexpr std::size_t kHoleBlock = 4096;

bool allZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

bool writeAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

HostDescriptor openTemporaryFile() {
  const char* variable = std::getenv("TMPDIR");
  const std::string folder = variable != nullptr && *variable != '\0' ? variable : "/tmp";
  HostDescriptor file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.valid()) return file;
  std::string name = folder + "/kelmora-XXXXXX";
  file = HostDescriptor(::mkostemp(name.data(), O_CLOEXEC));
  if (file.valid()) ::unlink(name.c_str());
  return file;
}

std::unique_ptr<UnpackedFile> unpackLazily(std::unique_ptr<ByteStream> stream, std::uint64_t limit,
                                           std::string& error) {
  HostDescriptor file = openTemporaryFile();
  if (!file.valid()) {
    error = std::string("no temporary file can be made to unpack it into: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<UnpackedFile> unpacked(
      new UnpackedFile(std::move(file), std::move(stream), limit));
  if (!unpacked->unpackTo(1)) {
    error = std::string("it cannot be unpacked into a temporary file: ") + std::strerror(errno);
    return nullptr;
  }
  // A stream that fails in its first step is refused now rather than read
  // as a disk of unreadable sectors.
  if (unpacked->failed_) {
    error = unpacked->failure();
    return nullptr;
  }
  return unpacked;
}

std::string UnpackedFile::failure() const {
  if (!failed_) return "";
  const std::string reason = stream_->failure();
  return reason.empty() ? "the archive is damaged or truncated" : reason;
}

std::uint64_t UnpackedFile::size() const {
  if (auto stated = stream_->statedSize()) return *stated;
  // Taking the size needs the whole stream; the file is what changes, and
  // to the caller the source is the same bytes before and after.
  auto* self = const_cast<UnpackedFile*>(this);
  self->unpackTo(limit_);
  return position_;
}

bool UnpackedFile::read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // A stream without a stated size is unpacked only to the range's end.
  const std::uint64_t known = stream_->statedSize() ? *stream_->statedSize() : limit_;
  if (!rangeInside(offset, buffer.size(), known) || offset + buffer.size() > limit_) return false;
  bool written = true;
  if (!fill(offset, offset + buffer.size(), written)) return false;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(file_.get(), buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

int UnpackedFile::descriptor() {
  // Block by block, so that a damaged block does not hide the ones after it
  // from the cut below; a stream read in order is one pass.
  const std::uint64_t end = std::min(stream_->statedSize().value_or(limit_), limit_);
  bool written = true;
  for (std::uint64_t at = 0; at < end && written;) {
    const std::optional<StreamBlock> block = stream_->blockAt(at);
    const std::uint64_t to = block ? std::min(block->start + block->length, end) : end;
    if (to <= at) break;
    fill(at, to, written);
    at = to;
  }
  if (!cutAtFirstDamage()) return -1;
  return file_.get();
}

bool UnpackedFile::fill(std::uint64_t offset, std::uint64_t end, bool& written) {
  while (const std::optional<std::uint64_t> missing = firstMissing(offset, end)) {
    if (damaged(*missing)) return false;
    if (const std::optional<StreamBlock> block = stream_->blockAt(*missing)) {
      // Decoding goes on where it is when that is in the same block before
      // the gap; else it starts again at the block's start.
      if (ended_ || position_ < block->start || position_ > *missing) {
        position_ = block->start;
        ended_ = false;
        if (!stream_->restartAt(block->start)) {
          failed_ = true;
          ended_ = true;
          markDamage();
          return false;
        }
      }
    } else if (ended_ || position_ > *missing) {
      return false;
    }
    // Up to the next range already there, or the end.
    const auto after = present_.upper_bound(*missing);
    const std::uint64_t gapEnd = after == present_.end() ? end : std::min(end, after->first);
    if (!unpackTo(gapEnd)) {
      written = false;
      return false;
    }
    if (position_ < gapEnd) return false;
  }
  return true;
}

std::optional<std::uint64_t> UnpackedFile::firstMissing(std::uint64_t offset,
                                                        std::uint64_t end) const {
  // Ranges never touch, so the byte after the one holding `offset` is missing.
  std::uint64_t at = offset;
  const auto after = present_.upper_bound(offset);
  if (after != present_.begin() && std::prev(after)->second > at) at = std::prev(after)->second;
  if (at >= end) return std::nullopt;
  return at;
}

bool UnpackedFile::damaged(std::uint64_t offset) const {
  const auto after = damaged_.upper_bound(offset);
  return after != damaged_.begin() && std::prev(after)->second > offset;
}

std::uint64_t UnpackedFile::addRange(std::map<std::uint64_t, std::uint64_t>& ranges,
                                     std::uint64_t start, std::uint64_t end) {
  if (start >= end) return 0;
  auto at = ranges.upper_bound(start);
  if (at != ranges.begin() && std::prev(at)->second >= start) at = std::prev(at);
  std::uint64_t first = start;
  std::uint64_t last = end;
  std::uint64_t covered = 0;
  // Every range that overlaps or touches the new one is merged into it.
  while (at != ranges.end() && at->first <= end) {
    first = std::min(first, at->first);
    last = std::max(last, at->second);
    covered += at->second - at->first;
    at = ranges.erase(at);
  }
  ranges.emplace(first, last);
  return last - first - covered;
}

void UnpackedFile::markDamage() {
  const std::optional<StreamBlock> block = stream_->currentBlock();
  if (!block) return;
  // The block's check covers all of it: what it gave before failing goes too.
  const std::uint64_t end = block->start + block->length;
  drop(block->start, end);
  addRange(damaged_, block->start, end);
}

bool UnpackedFile::cutAtFirstDamage() {
  if (damaged_.empty()) return true;
  const std::uint64_t cut = damaged_.begin()->first;
  drop(cut, UINT64_MAX);
  addRange(damaged_, cut, UINT64_MAX);
  length_ = std::min(length_, cut);
  return ::ftruncate(file_.get(), static_cast<off_t>(length_)) == 0;
}

void UnpackedFile::drop(std::uint64_t start, std::uint64_t end) {
  auto at = present_.upper_bound(start);
  if (at != present_.begin() && std::prev(at)->second > start) at = std::prev(at);
  while (at != present_.end() && at->first < end) {
    const auto [first, last] = *at;
    unpacked_ -= std::min(last, end) - std::max(first, start);
    at = present_.erase(at);
    if (first < start) present_.emplace(first, start);
    if (last > end) present_.emplace(end, last);
  }
}

bool UnpackedFile::store(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kHoleBlock) {
    const auto block = bytes.subspan(at, std::min(kHoleBlock, bytes.size() - at));
    if (allZero(block)) continue;
    if (!writeAt(file_.get(), block, position_ + at)) return false;
  }
  unpacked_ += addRange(present_, position_, position_ + bytes.size());
  position_ += bytes.size();
  // The file reaches the end of what is unpacked even when that ends in a hole.
  if (position_ <= length_) return true;
  length_ = position_;
  return ::ftruncate(file_.get(), static_cast<off_t>(length_)) == 0;
}

bool UnpackedFile::unpackTo(std::uint64_t end) {
  end = std::min(end, limit_);
  if (ended_ || position_ >= end) return true;
  std::vector<std::uint8_t> buffer(kStep);
  while (!ended_ && position_ < end) {
    const std::uint64_t room = limit_ - position_;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, room));
    const StreamStep step = stream_->next(std::span(buffer.data(), wanted));
    if (step.length > 0 && !store(std::span(buffer.data(), step.length))) {
      ended_ = true;
      return false;
    }
    if (step.failed) {
      failed_ = true;
      ended_ = true;
      markDamage();
    }
    if (step.length == 0 || position_ >= limit_) ended_ = true;
  }
  return true;
}

}  // namespace kelmora::platform
