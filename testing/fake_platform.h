// SPDX-License-Identifier: GPL-3.0-or-later
// An in-memory platform for runtime and checker tests, both its console and
// its DOS: a screen grid, queued input lines, data files and directory
// entries held in memory, and a log of the DOS calls made, so that tests need
// no terminal and no file system.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/screen/screen_grid.h"

namespace kelmora::testing {

struct FakeEntry {
  std::string name;  // as the directory holds it, for example "COMMAND.COM"
  std::uint8_t attributes = platform::attribute::kArchive;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t size = 0;
};

class FakePlatform final : public platform::Console, public platform::Dos {
 public:
  FakePlatform();

  // These set the fake up before a run.
  void setVideoMode(std::uint8_t mode) { video_.mode = mode; }
  void setVersion(std::uint16_t ax) { version_ = ax; }
  // Builds the command tail as the host does: a blank, then the arguments.
  void setCommandTailBytes(const std::string& tail);
  // Sets one raw byte of the program segment prefix (offset up to kPspSize).
  void setPspByte(std::size_t offset, std::uint8_t value) { psp_.at(offset) = value; }
  void queueInput(std::string line) { input_.push_back(std::move(line)); }
  // Entries are looked up by the part of the path before its last backslash
  // (for example "" or "C:") and the name after it, both without regard to case.
  void addEntry(const std::string& directory, FakeEntry entry);
  void addFile(const std::string& name, std::string bytes, bool readOnly = false);
  void failNextClose() { failClose_ = true; }
  // A later read fails with the DOS error code and reads nothing: the
  // next one, or the one after `after` more reads.
  void failNextRead(std::uint16_t error = platform::dos_error::kAccessDenied, int after = 0) {
    failRead_ = error;
    readsBeforeFailure_ = after;
  }

  // These tell what the run did.
  platform::ScreenGrid& grid() { return grid_; }
  // Gives a row's text with its trailing blanks kept.
  std::string rowText(int row) const;
  // Gives a row's text as a user sees it, with its trailing blanks cut.
  std::string shownRow(int row) const;
  std::string rowAttributes(int row) const;  // two hex digits a cell
  const std::vector<std::string>& dosCalls() const { return dosCalls_; }
  // Gives the byte count of every read, in order.
  const std::vector<std::uint16_t>& readCounts() const { return readCounts_; }
  std::optional<int> exitStatus() const { return exitStatus_; }
  int openHandles() const;

  // These implement the console over the fields below.
  platform::VideoModeInfo readVideoMode() override { return video_; }
  platform::CursorPosition readCursor(std::uint8_t) override { return grid_.cursor(); }
  void setCursor(std::uint8_t, platform::CursorPosition at) override { grid_.setCursor(at); }
  void writeCharAttr(std::uint8_t, std::uint8_t character, std::uint8_t attr,
                     std::uint16_t count) override {
    grid_.writeCharAttr(character, attr, count);
  }
  void scrollUp(std::uint8_t lines, platform::CursorPosition upperLeft,
                platform::CursorPosition lowerRight, std::uint8_t fill) override {
    grid_.scrollUp(lines, upperLeft, lowerRight, fill);
  }
  void scrollDown(std::uint8_t lines, platform::CursorPosition upperLeft,
                  platform::CursorPosition lowerRight, std::uint8_t fill) override {
    grid_.scrollDown(lines, upperLeft, lowerRight, fill);
  }
  void displayOutput(std::uint8_t character) override;
  void bufferedInput(std::uint8_t* buffer) override;

  // These implement DOS over the fields below.
  std::uint16_t getVersion() override;
  std::uint8_t* getTransferAddress() override;
  void setTransferAddress(std::uint8_t* address) override;
  platform::DosResult findFirst(const char* path, std::uint16_t attributeMask) override;
  platform::DosResult open(const char* path, std::uint8_t mode) override;
  platform::DosResult read(std::uint16_t handle, std::uint8_t* buffer,
                           std::uint16_t count) override;
  platform::DosResult close(std::uint16_t handle) override;
  const std::uint8_t* programSegmentPrefix() override { return psp_.data(); }
  [[noreturn]] void terminate(std::uint8_t status) override;

 private:
  struct FakeFile {
    std::string bytes;
    bool readOnly = false;
  };
  struct OpenFile {
    const FakeFile* file = nullptr;
    std::size_t position = 0;
  };

  platform::ScreenGrid grid_;
  platform::VideoModeInfo video_{};
  std::uint16_t version_ = 0x1E03;
  // One byte beyond the prefix: the CR behind a 127-character tail.
  std::array<std::uint8_t, platform::kPspSize + 1> psp_{};
  std::array<std::uint8_t, 128> defaultTransferArea_{};
  std::uint8_t* transferAddress_ = nullptr;
  std::deque<std::string> input_;
  std::map<std::string, std::vector<FakeEntry>> directories_;
  std::map<std::string, FakeFile> files_;
  std::map<std::uint16_t, OpenFile> handles_;
  std::uint16_t nextHandle_ = 5;
  bool failClose_ = false;
  std::uint16_t failRead_ = 0;  // 0: reads succeed
  int readsBeforeFailure_ = 0;
  std::vector<std::string> dosCalls_;
  std::vector<std::uint16_t> readCounts_;
  std::optional<int> exitStatus_;
};

}  // namespace kelmora::testing
