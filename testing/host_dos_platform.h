// Test helper: a platform whose DOS file, directory, version and command-tail
// calls go to a real platform::HostDos, and whose screen, keyboard and end go to a fake.
#pragma once

#include <memory>
#include <utility>

#include "platform/host/host_dos.h"
#include "testing/fake_platform.h"

namespace kelmora::testing {

// Answers each platform call by handing it, arguments and result unchanged, to one of two backends
// it owns. The calls that touch files and program state share one HostDos, so a handle or transfer
// address set by one call is there for the next. The console calls and the end of the program
// share one fake, which a test reaches through fake(). The class keeps no other state.
class HostDosPlatform final : public platform::Platform {
 public:
  // Takes ownership of dos, which must not be null: the forwarding calls dereference it unchecked.
  explicit HostDosPlatform(std::unique_ptr<platform::HostDos> dos) : dos_(std::move(dos)) {}
  // The reference points into this object, so it must not outlive it.
  FakePlatform& fake() { return fake_; }

  platform::VideoModeInfo biosReadVideoMode() override { return fake_.biosReadVideoMode(); }
  platform::CursorPosition biosReadCursor(std::uint8_t page) override {
    return fake_.biosReadCursor(page);
  }
  void biosSetCursor(std::uint8_t page, platform::CursorPosition at) override {
    fake_.biosSetCursor(page, at);
  }
  void biosWriteCharAttr(std::uint8_t page, std::uint8_t character, std::uint8_t attr,
                         std::uint16_t count) override {
    fake_.biosWriteCharAttr(page, character, attr, count);
  }
  void biosScrollUp(std::uint8_t lines, platform::CursorPosition upperLeft,
                    platform::CursorPosition lowerRight, std::uint8_t fill) override {
    fake_.biosScrollUp(lines, upperLeft, lowerRight, fill);
  }
  void biosScrollDown(std::uint8_t lines, platform::CursorPosition upperLeft,
                      platform::CursorPosition lowerRight, std::uint8_t fill) override {
    fake_.biosScrollDown(lines, upperLeft, lowerRight, fill);
  }
  // Character output and line input are DOS calls too, but they belong to the console and so go to
  // the fake.
  void dosDisplayOutput(std::uint8_t character) override { fake_.dosDisplayOutput(character); }
  void dosBufferedInput(std::uint8_t* buffer) override { fake_.dosBufferedInput(buffer); }
  std::uint16_t dosGetVersion() override { return dos_->getVersion(); }
  std::uint8_t* dosGetTransferAddress() override { return dos_->getTransferAddress(); }
  // Must reach the same HostDos as dosFindFirst, because DOS puts a search's result at the current
  // transfer address.
  void dosSetTransferAddress(std::uint8_t* address) override { dos_->setTransferAddress(address); }
  platform::DosResult dosFindFirst(const char* path, std::uint16_t attributeMask) override {
    return dos_->findFirst(path, attributeMask);
  }
  // On success the handle belongs to dos_, so reads and closes must go there as well.
  platform::DosResult dosOpen(const char* path, std::uint8_t mode) override {
    return dos_->open(path, mode);
  }
  platform::DosResult dosRead(std::uint16_t handle, std::uint8_t* buffer,
                              std::uint16_t count) override {
    return dos_->read(handle, buffer, count);
  }
  platform::DosResult dosClose(std::uint16_t handle) override { return dos_->close(handle); }
  const std::uint8_t* programSegmentPrefix() override { return dos_->programSegmentPrefix(); }
  // Being noreturn, this relies on the fake's call never coming back; returning from here would be
  // undefined behaviour.
  [[noreturn]] void dosTerminate(std::uint8_t status) override { fake_.dosTerminate(status); }

 private:
  FakePlatform fake_;
  std::unique_ptr<platform::HostDos> dos_;
};

}  // namespace kelmora::testing
