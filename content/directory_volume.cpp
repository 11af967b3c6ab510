// SPDX-License-Identifier: GPL-3.0-or-later
// Directory volumes: entries and files through the directory drive, so the
// same names are seen and the same links followed as the check's drive does.
#include "content/directory_volume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "content/file_walk.h"
#include "platform/host_descriptor.h"

namespace kelmora::content {

namespace {

// A host file read from its start; it holds the bytes it had when opened.
class HostFileStream : public Stream {
 public:
  HostFileStream(platform::HostDescriptor file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (at_ == size_ || buffer.empty()) return 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - at_));
    ssize_t got = 0;
    do {
      got = ::pread(file_.get(), buffer.data(), wanted, static_cast<off_t>(at_));
    } while (got < 0 && errno == EINTR);
    // A file that shrank since it was opened no longer holds what was listed.
    if (got <= 0) return std::nullopt;
    at_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
  std::uint64_t size() const override { return size_; }

 private:
  platform::HostDescriptor file_;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
};

class DirectoryVolume : public Volume {
 public:
  DirectoryVolume(std::unique_ptr<platform::HostDirectoryDrive> drive, const std::string& path)
      : drive_(std::move(drive)), setting_(path) {
    facts_.container = "directory";
  }

  const VolumeFacts& facts() const override { return facts_; }
  const std::string& driveSetting() const override { return setting_; }
  bool hasSectors() const override { return false; }
  std::uint64_t diskSectorCount() const override { return 0; }
  std::optional<std::vector<std::uint8_t>> readDiskSector(std::uint64_t sector) override {
    static_cast<void>(sector);
    return std::nullopt;
  }
  std::uint64_t volumeFirstSector() const override { return 0; }
  const platform::FatLayout* layout() const override { return nullptr; }
  const std::optional<std::vector<platform::Partition>>& partitions() const override {
    return partitions_;
  }

  std::optional<std::vector<platform::DirectoryEntry>> rootEntries() override {
    return drive_->readDirectory({});
  }

  std::unique_ptr<Stream> openFile(const std::vector<std::string>& path,
                                   const std::string& name) override {
    platform::HostDescriptor file = drive_->openFile(path, name);
    struct stat status {};
    if (!file.valid() || fstat(file.get(), &status) != 0) return nullptr;
    return std::make_unique<HostFileStream>(std::move(file),
                                            static_cast<std::uint64_t>(status.st_size));
  }

  void forEachFile(const FileVisit& visit, const UnreadableDirectory& unreadable) override {
    WalkAccess access;
    access.list = [this](const std::vector<std::string>& path) {
      return drive_->readDirectory(path);
    };
    access.identity = [this](const std::vector<std::string>& path)
        -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
      const auto identity = drive_->directoryIdentity(path);
      if (!identity) return std::nullopt;
      return std::pair<std::uint64_t, std::uint64_t>{identity->first, identity->second};
    };
    access.open = [this](const std::vector<std::string>& path, const std::string& name,
                         std::size_t) { return openFile(path, name); };
    walkFiles(access, visit, unreadable);
  }

 private:
  std::unique_ptr<platform::HostDirectoryDrive> drive_;
  std::string setting_;
  VolumeFacts facts_;
  std::optional<std::vector<platform::Partition>> partitions_;
};

}  // namespace

std::unique_ptr<Volume> openDirectoryVolume(std::unique_ptr<platform::HostDirectoryDrive> drive,
                                            const std::string& path) {
  return std::make_unique<DirectoryVolume>(std::move(drive), path);
}

}  // namespace kelmora::content
