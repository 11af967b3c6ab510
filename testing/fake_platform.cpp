// SPDX-License-Identifier: GPL-3.0-or-later
// In-memory stand-in for DOS and the BIOS, used by the runtime and checker tests.
#include "testing/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kelmora::testing {

using namespace platform;

namespace {
// Answers DOS and screen calls from memory: tests load directory entries, file contents and input
// lines beforehand, then inspect the text grid, the call log and the exit status. Every DOS call
// except character output logs its function number in hex before doing its work, so failed calls
// are logged too. Directory entries and file contents are separate stores: findFirst sees only the
// first and open only the second. Names are folded to upper case (ASCII letters only) when stored
// and when looked up.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return text;
}
}  // namespace

FakePlatform::FakePlatform() {
  // Gives findFirst somewhere to write before any call to setTransferAddress.
  transferAddress_ = defaultTransferArea_.data();
  setCommandTailBytes("");
}

void FakePlatform::setCommandTailBytes(const std::string& tail) {
  const std::size_t length = std::min<std::size_t>(tail.size(), 127);
  // Clears what an earlier, longer tail left behind. The tail " B:" then gives a count of 3 at
  // 80h, the text from 81h and the carriage return at 84h.
  psp_.fill(0);
  psp_[0x80] = static_cast<std::uint8_t>(length);
  std::memcpy(&psp_[0x81], tail.data(), length);
  psp_[0x81 + length] = '\r';
}

void FakePlatform::addEntry(const std::string& directory, FakeEntry entry) {
  // Leave out the trailing backslash: findFirst cuts "A:\\COMMAND.COM" at the last one and looks
  // up "A:".
  directories_[upper(directory)].push_back(std::move(entry));
}

void FakePlatform::addFile(const std::string& name, std::string bytes, bool readOnly) {
  files_[upper(name)] = FakeFile{std::move(bytes), readOnly};
}

std::string FakePlatform::rowText(int row) const {
  std::string text;
  for (int column = 0; column < ScreenGrid::kColumns; ++column) {
    text.push_back(static_cast<char>(grid_.at(row, column).character));
  }
  return text;
}

std::string FakePlatform::shownRow(int row) const {
  std::string text = rowText(row);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string FakePlatform::rowAttributes(int row) const {
  std::string text;
  char hex[3];
  for (int column = 0; column < ScreenGrid::kColumns; ++column) {
    std::snprintf(hex, sizeof hex, "%02X", grid_.at(row, column).attribute);
    text += hex;
  }
  return text;
}

int FakePlatform::openHandles() const { return static_cast<int>(handles_.size()); }

void FakePlatform::displayOutput(std::uint8_t character) {
  if (character == 7) {
    grid_.ringBell();
    return;
  }
  grid_.writeCharOnly(character);
}

void FakePlatform::bufferedInput(std::uint8_t* buffer) {
  dosCalls_.push_back("0A");
  std::string line;
  // With no line queued the call acts as if only Enter was pressed: count 0 and a carriage return.
  if (!input_.empty()) {
    line = std::move(input_.front());
    input_.pop_front();
  }
  // The first byte counts the carriage return too: with 5, "HELLO" is cut to "HELL", the count is
  // 4 and the return goes to buffer[6]. The test for 0 keeps the subtraction from wrapping.
  const std::size_t capacity = buffer[0] == 0 ? 0 : buffer[0] - 1u;
  if (line.size() > capacity) line.resize(capacity);
  buffer[1] = static_cast<std::uint8_t>(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto character = static_cast<std::uint8_t>(line[i]);
    buffer[2 + i] = character;
    grid_.writeCharOnly(character);
    CursorPosition at = grid_.cursor();
    if (++at.column >= ScreenGrid::kColumns) {
      at.column = 0;
      if (at.row + 1 < ScreenGrid::kRows) {
        ++at.row;
      } else {
        // The cursor stays on the bottom row, since the text has moved up instead.
        grid_.scrollUp(1, {0, 0}, {ScreenGrid::kRows - 1, ScreenGrid::kColumns - 1}, 0x07);
      }
    }
    grid_.setCursor(at);
  }
  buffer[2 + line.size()] = '\r';
  grid_.setCursor({grid_.cursor().row, 0});
}

std::uint16_t FakePlatform::getVersion() {
  dosCalls_.push_back("30");
  return version_;
}

std::uint8_t* FakePlatform::getTransferAddress() {
  dosCalls_.push_back("2F");
  return transferAddress_;
}

void FakePlatform::setTransferAddress(std::uint8_t* address) {
  dosCalls_.push_back("1A");
  transferAddress_ = address;
}

DosResult FakePlatform::findFirst(const char* path, std::uint16_t attributeMask) {
  dosCalls_.push_back("4E " + std::string(path));
  const std::string full = upper(path);
  const std::size_t slash = full.rfind('\\');
  if (slash == std::string::npos) return {dos_error::kFileNotFound, true};
  const auto directory = directories_.find(full.substr(0, slash));
  if (directory == directories_.end()) return {dos_error::kPathNotFound, true};
  const std::string name = full.substr(slash + 1);
  for (const FakeEntry& entry : directory->second) {
    const std::uint8_t special = attribute::kHidden | attribute::kSystem | attribute::kDirectory;
    // Names must match exactly; wildcards are not expanded.
    if (upper(entry.name) != name) continue;
    // Hidden, system and directory entries show up only if the mask asks for them; read-only and
    // archive never matter. An entry with 0x27 is skipped with mask 0 and found with mask 0x06.
    if ((entry.attributes & special & ~attributeMask) != 0) continue;
    find_data::fill(std::span<std::uint8_t, kFindDataSize>(transferAddress_, kFindDataSize),
                    {entry.attributes, entry.time, entry.date, entry.size, entry.name});
    return {0, false};
  }
  return {dos_error::kNoMoreFiles, true};
}

DosResult FakePlatform::open(const char* path, std::uint8_t mode) {
  dosCalls_.push_back("3D " + std::string(path) + " " + std::to_string(mode));
  const auto file = files_.find(upper(path));
  if (file == files_.end()) return {dos_error::kFileNotFound, true};
  if (file->second.readOnly && (mode & 0x03) != 0) return {dos_error::kAccessDenied, true};
  const std::uint16_t handle = nextHandle_++;
  handles_[handle] = OpenFile{&file->second, 0};
  return {handle, false};
}

DosResult FakePlatform::read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
  dosCalls_.push_back("3F");
  readCounts_.push_back(count);
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return {dos_error::kInvalidHandle, true};
  // Counts down only while a failure is armed: with 2, two reads succeed and the third fails. The
  // exchange then disarms it, so later reads work again from the same position.
  if (failRead_ != 0 && readsBeforeFailure_-- == 0) {
    const std::uint16_t error = std::exchange(failRead_, std::uint16_t{0});
    return {error, true};
  }
  const std::string& bytes = open->second.file->bytes;
  const std::size_t available = bytes.size() - open->second.position;
  // At the end of the file this is 0, which is returned as success, as DOS does.
  const std::size_t taken = std::min<std::size_t>(available, count);
  std::memcpy(buffer, bytes.data() + open->second.position, taken);
  open->second.position += taken;
  return {static_cast<std::uint16_t>(taken), false};
}

DosResult FakePlatform::close(std::uint16_t handle) {
  dosCalls_.push_back("3E");
  // The handle is released before the planned failure is checked, so it is gone even when close
  // reports an error.
  if (handles_.erase(handle) == 0) return {dos_error::kInvalidHandle, true};
  if (failClose_) {
    failClose_ = false;
    return {dos_error::kInvalidHandle, true};
  }
  return {0, false};
}

void FakePlatform::terminate(std::uint8_t status) {
  dosCalls_.push_back("4C " + std::to_string(status));
  exitStatus_ = status;
  // DOS doesn't return from this call, so the exception unwinds the program under test back to
  // whoever catches it.
  throw ProcessExit{status};
}

}  // namespace kelmora::testing
