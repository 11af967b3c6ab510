// SPDX-License-Identifier: GPL-3.0-or-later
// Unpacking a stream into an unnamed temporary file as reads reach further,
// leaving whole blocks of zeros as holes.
#include "platform/disk/formats/unpacked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
  return unpacked_;
}

bool UnpackedFile::read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // A stream without a stated size is unpacked only to the range's end.
  const std::uint64_t known = stream_->statedSize() ? *stream_->statedSize() : limit_;
  if (!rangeInside(offset, buffer.size(), known)) return false;
  const std::uint64_t end = offset + buffer.size();
  if (!unpackTo(end) || end > unpacked_) return false;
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
  unpackTo(limit_);
  return file_.get();
}

bool UnpackedFile::store(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kHoleBlock) {
    const auto block = bytes.subspan(at, std::min(kHoleBlock, bytes.size() - at));
    if (allZero(block)) continue;
    if (!writeAt(file_.get(), block, unpacked_ + at)) return false;
  }
  unpacked_ += bytes.size();
  // The file reaches the end of what is unpacked even when that ends in a hole.
  return ::ftruncate(file_.get(), static_cast<off_t>(unpacked_)) == 0;
}

bool UnpackedFile::unpackTo(std::uint64_t end) {
  end = std::min(end, limit_);
  if (ended_ || unpacked_ >= end) return true;
  std::vector<std::uint8_t> buffer(kStep);
  while (!ended_ && unpacked_ < end) {
    const std::uint64_t room = limit_ - unpacked_;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, room));
    const StreamStep step = stream_->next(std::span(buffer.data(), wanted));
    if (step.failed) {
      failed_ = true;
      ended_ = true;
    }
    if (step.length == 0) ended_ = true;
    if (step.length > 0 && !store(std::span(buffer.data(), step.length))) {
      ended_ = true;
      return false;
    }
    if (unpacked_ >= limit_) ended_ = true;
  }
  return true;
}

}  // namespace kelmora::platform
