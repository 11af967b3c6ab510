// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated DOS on Linux: DOS calls answered from the settings, the host
// arguments, the drives and the host's current directory.
#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_path.h"

namespace kelmora::platform {

namespace {

// The block must have room for kFindDataSize bytes, since the span is built from a bare pointer
// and checks nothing. The drive comes in counted from zero and is stored counted from one: drive
// C, 2 here, is stored as 3.
void fillFindData(std::uint8_t* block, int drive, const DirectoryEntry& entry) {
  const std::span<std::uint8_t, kFindDataSize> found(block, kFindDataSize);
  find_data::fill(found, {entry.attributes, entry.time, entry.date, entry.size, entry.name});
  found[find_data::kDrive] = static_cast<std::uint8_t>(drive + 1);
}

// The code travels in ax, where a success puts its handle or byte count, so carry alone tells the
// two apart.
DosResult failure(std::uint16_t code) { return DosResult{code, true}; }

ssize_t readRetrying(int descriptor, std::uint8_t* into, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(descriptor, into, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Reads the rest of a DOS read, from total on, straight into its buffer.
DosResult readDirectly(const HostDos::HostRead& hostRead, int descriptor, std::uint8_t* buffer,
                       std::size_t total, std::uint16_t count) {
  // One host read may give fewer bytes than asked, so the loop goes on until the count is met or
  // the file ends.
  while (total < count) {
    const ssize_t got = hostRead(descriptor, buffer + total, count - total);
    // Bytes already placed in the buffer are not reported: the whole DOS read fails.
    if (got < 0) return failure(dos_error::kAccessDenied);
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return DosResult{static_cast<std::uint16_t>(total), false};
}

}  // namespace

// Returns null with error set when a drive cannot be opened. Whatever was opened before that is
// released with the half-built object.
std::unique_ptr<HostDos> HostDos::create(const Settings& settings,
                                         const std::vector<std::string>& arguments,
                                         std::string& error, OpenedDrive opened) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<HostDos> dos(new HostDos());
  dos->version_ = settings.dosVersion;
  // An empty std::function would throw on the first read, so the default is set before anything
  // can call it.
  dos->hostRead_ = readRetrying;
  // Gives findFirst somewhere to write before the program sets an address of its own. The pointer
  // stays good because the object is on the heap and cannot be copied.
  dos->transferAddress_ = dos->defaultTransferArea_.data();
  dos->setCommandTail(arguments);
  dos->dataFile_ = resolveDataFile(settings);
  dos->driveSettings_ = settings.drives;
  for (std::size_t letter = 0; letter < dos->drives_.size(); ++letter) {
    const std::string& setting = settings.drives[letter];
    // A letter left null here is what findFirst answers with kInvalidDrive.
    if (setting.empty()) continue;
    if (opened.drive && opened.letter == static_cast<char>('A' + letter)) {
      dos->drives_[letter] = std::move(opened.drive);
      continue;
    }
    DriveOpening opening = openDrive(setting, settings.unpackLimit);
    if (!opening.drive) {
      error = std::string("KELMORA_DRIVE_") + static_cast<char>('A' + letter) + ": " +
              shownReason(opening.error, setting) +
              "; it accepts a host directory, a FAT disk image or a block device";
      return nullptr;
    }
    dos->drives_[letter] = std::move(opening.drive);
  }
  const char defaultDrive = settings.defaultDrive;
  // 'E' gives 4; any value outside A to Z gives 2, drive C.
  dos->currentDrive_ = (defaultDrive >= 'A' && defaultDrive <= 'Z') ? defaultDrive - 'A' : 2;
  // Runs after the loop, so a setting for this letter wins over the current directory. In the
  // fallback driveSettings_ stays empty for the letter, which noteFoldedNames reads as the current
  // directory.
  auto& current = dos->drives_[static_cast<std::size_t>(dos->currentDrive_)];
  if (!current) {
    DriveOpening opening = openDirectoryDrive(".");
    if (!opening.drive) {
      error = "the current directory cannot serve as drive " +
              std::string(1, static_cast<char>('A' + dos->currentDrive_)) + ": " +
              shownReason(opening.error, ".");
      return nullptr;
    }
    current = std::move(opening.drive);
  }
  return dos;
}

HostDos::~HostDos() = default;

void HostDos::setCommandTail(const std::vector<std::string>& arguments) {
  std::string tail;
  // Each argument brings its own leading space, an empty one too: "" and "x" give two spaces and
  // an x, while no arguments give an empty tail.
  for (const std::string& argument : arguments) tail += " " + argument;
  // With the length at 0x80 and the text from 0x81, 127 characters end at 0xFF and the CR lands at
  // 0x100, the last byte of psp_.
  if (tail.size() > 127) tail.resize(127);
  psp_.fill(0);
  psp_[0x80] = static_cast<std::uint8_t>(tail.size());
  std::memcpy(&psp_[0x81], tail.data(), tail.size());
  psp_[0x81 + tail.size()] = '\r';
}

std::uint16_t HostDos::getVersion() { return version_; }
std::uint8_t* HostDos::getTransferAddress() { return transferAddress_; }
void HostDos::setTransferAddress(std::uint8_t* address) { transferAddress_ = address; }

// The transfer area is written only once an entry is found, so a failed search leaves the caller's
// block as it was. A missing directory and a missing name give different codes.
DosResult HostDos::findFirst(const char* path, std::uint16_t attributeMask) {
  const std::optional<DosPath> parsed = parseDosPath(path);
  if (!parsed) return failure(dos_error::kPathNotFound);
  // A negative drive means the path named none.
  const int drive = parsed->drive < 0 ? currentDrive_ : parsed->drive;
  Drive* const source = drives_[static_cast<std::size_t>(drive)].get();
  if (source == nullptr) return failure(dos_error::kInvalidDrive);
  const EntrySearch search = source->findFirst(parsed->directory, parsed->pattern, attributeMask);
  if (!search.directoryFound) return failure(dos_error::kPathNotFound);
  if (!search.entry) return failure(dos_error::kNoMoreFiles);
  fillFindData(transferAddress_, drive, *search.entry);
  noteFoldedNames(*source, drive, parsed->directory, search.entry->name);
  return DosResult{0, false};
}

void HostDos::noteFoldedNames(Drive& drive, int letter, const std::vector<std::string>& directory,
                              const std::string& name) {
  const std::vector<std::string> names = drive.foldedHostNames(directory, name);
  if (names.size() < 2) return;
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names come out as "A, B and C", two as "A and B".
    if (i > 0) listed += i + 1 == names.size() ? " and " : ", ";
    listed += names[i];
  }
  const std::string& setting = driveSettings_[static_cast<std::size_t>(letter)];
  std::string dosPath{static_cast<char>('A' + letter), ':'};
  for (const std::string& component : directory) dosPath += "\\" + component;
  // Relies on foldedHostNames listing first the name that DOS sees.
  const std::string line =
      listed + " in " + (setting.empty() ? "the current directory" : shownValue(setting)) +
      " are one name to DOS, " + dosPath + "\\" + name + ", which sees only " + names.front();
  // Finding the same entry again builds the same text, so comparing whole lines is enough to keep
  // each once.
  if (std::find(foldedNames_.begin(), foldedNames_.end(), line) == foldedNames_.end()) {
    foldedNames_.push_back(line);
  }
}

DosResult HostDos::open(const char* path, std::uint8_t mode) {
  // Only the low three bits count: 0x42 gives 2 and is accepted, 0x03 gives 3 and is refused
  // before the name is looked at.
  const std::uint8_t access = mode & 0x07;
  if (access > 2) return failure(dos_error::kInvalidAccessCode);
  const std::optional<PackedName> packed = packDosName(path, false);
  if (!packed) return failure(dos_error::kFileNotFound);
  // Packing and unpacking brings the name to one form, so "kelmora.dat" matches the comparisons
  // below.
  const std::string dosName = unpackDosName(*packed);
  // The table was found before the run (the current directory's copy by a
  // listing of it), so it is opened by that name without listing again.
  if (!dataFile_.hostPath.empty() && dosName == "KELMORA.DAT") {
    const DosResult opened =
        openHostFile(AT_FDCWD, dataFile_.hostPath.c_str(), access, !dataFile_.programData);
    // This is a view into tablePrefix_, not a copy: the string must not be replaced while the
    // handle is open, and a record placed later does not reach it.
    if (!opened.carry) files_.at(opened.ax).before = tablePrefix_;
    return opened;
  }
  // The build catalogue is program data wherever it is found: beside the
  // table in use, else installed.
  if (dosName == "BUILDS.DAT") {
    const std::string catalogue = findBuildCatalogue(dataFile_);
    if (catalogue.empty()) return failure(dos_error::kFileNotFound);
    return openHostFile(AT_FDCWD, catalogue.c_str(), access, false);
  }
  // The listing and the open share this descriptor, so both work on the same directory.
  const HostDescriptor here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here.valid()) return failure(dos_error::kPathNotFound);
  const std::optional<std::string> hostName = findHostName(here.get(), dosName);
  if (!hostName) return failure(dos_error::kFileNotFound);
  return openHostFile(here.get(), hostName->c_str(), access, true);
}

DosResult HostDos::openHostFile(int directoryFd, const char* hostName, std::uint8_t access,
                                bool keepsReadOnlyRule) {
  // Non-blocking, so that a pipe under the name cannot hold the open up.
  HostDescriptor file(openat(directoryFd, hostName, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    return failure(errno == ENOENT ? dos_error::kFileNotFound : dos_error::kAccessDenied);
  }
  struct stat status {};
  // Checks the opened descriptor, not the name, so the file examined is the one that will be read.
  // A directory opens for reading without error and is turned away here.
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return failure(dos_error::kAccessDenied);
  }
  if (keepsReadOnlyRule && access != 0 && lacksWritePermission(status)) {
    return failure(dos_error::kAccessDenied);
  }
  // Of the flags the open set, only O_NONBLOCK is a status flag: clearing all
  // of them clears it alone.
  fcntl(file.get(), F_SETFL, 0);
  // Handles 5 to 0xFFFF are 65531 values and at most 0xFFF0, or 65520, are in use, so the search
  // below finds a free one. It may wrap past 0xFFFF to 0, and then skips 0 to 4.
  if (files_.size() >= 0xFFF0) return failure(dos_error::kTooManyOpenFiles);
  while (files_.count(nextHandle_) != 0 || nextHandle_ < 5) ++nextHandle_;
  const std::uint16_t handle = nextHandle_++;
  // The read-ahead buffer starts uninitialised; position and filled both being 0 makes the first
  // read fill it before using it.
  files_.emplace(handle,
                 OpenFile{std::move(file),
                          std::make_unique_for_overwrite<std::uint8_t[]>(HostDos::kReadAheadBytes),
                          0,
                          0,
                          {}});
  return DosResult{handle, false};
}

DosResult HostDos::read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
  const auto found = files_.find(handle);
  if (found == files_.end()) return failure(dos_error::kInvalidHandle);
  OpenFile& file = found->second;
  std::size_t total = 0;
  // A 60-byte record read 50 bytes at a time gives 50, then its last 10 followed by 40 of the
  // file's own.
  if (!file.before.empty()) {
    total = std::min<std::size_t>(count, file.before.size());
    std::memcpy(buffer, file.before.data(), total);
    file.before.remove_prefix(total);
  }
  while (total < count) {
    // Refills only when the block is used up. With full blocks, twelve reads of 1280 take 15360 of
    // 16384 bytes; the thirteenth takes the last 1024, refills, and takes 256 more.
    if (file.position == file.filled) {
      const ssize_t got =
          hostRead_(file.descriptor.get(), file.ahead.get(), HostDos::kReadAheadBytes);
      // A failed block read is tried again at the size asked, so that only a
      // failure within the bytes asked for fails the call.
      if (got < 0) return readDirectly(hostRead_, file.descriptor.get(), buffer, total, count);
      // The end is not remembered, so a later call asks the host again and sees bytes added since.
      if (got == 0) break;
      file.position = 0;
      file.filled = static_cast<std::size_t>(got);
    }
    const std::size_t take = std::min<std::size_t>(count - total, file.filled - file.position);
    std::memcpy(buffer + total, file.ahead.get() + file.position, take);
    file.position += take;
    total += take;
  }
  return DosResult{static_cast<std::uint16_t>(total), false};
}

DosResult HostDos::close(std::uint16_t handle) {
  const auto file = files_.find(handle);
  if (file == files_.end()) return failure(dos_error::kInvalidHandle);
  const bool closed = file->second.descriptor.close();
  // The handle is gone even when the host's close fails, so the result is taken before the entry
  // is erased.
  files_.erase(file);
  return closed ? DosResult{0, false} : failure(dos_error::kInvalidHandle);
}

const std::uint8_t* HostDos::programSegmentPrefix() { return psp_.data(); }

void HostDos::terminate(std::uint8_t status) {
  if (processEnd_) processEnd_(status);
  // Also reached when processEnd_ returns, so control does not go back to the program.
  throw ProcessExit{status};
}

}  // namespace kelmora::platform
