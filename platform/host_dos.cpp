// The emulated DOS on Linux.
#include "platform/host_dos.h"

namespace kelmora::platform {

std::unique_ptr<HostDos> HostDos::create(const Settings& settings,
                                         const std::vector<std::string>&, std::string&) {
  // The constructor is private, which std::make_unique cannot call.
  std::unique_ptr<HostDos> dos(new HostDos());
  dos->version_ = settings.dosVersion;
  // Points into the object itself, so a 128-byte transfer area is there before any
  // setTransferAddress call and lasts as long as the object.
  dos->transferAddress_ = dos->defaultTransferArea_.data();
  // The rest of psp_ is zero, so the length byte at 80h reads 0 and this CR ends an empty tail.
  dos->psp_[0x81] = '\r';
  return dos;
}
HostDos::~HostDos() = default;

std::uint16_t HostDos::getVersion() { return version_; }
std::uint8_t* HostDos::getTransferAddress() { return transferAddress_; }
// Keeps the pointer alone; the caller's buffer must outlive its use.
void HostDos::setTransferAddress(std::uint8_t* address) { transferAddress_ = address; }
DosResult HostDos::findFirst(const char*, std::uint16_t) { return {dos_error::kFileNotFound, true}; }
DosResult HostDos::open(const char*, std::uint8_t) { return {dos_error::kFileNotFound, true}; }
DosResult HostDos::read(std::uint16_t, std::uint8_t*, std::uint16_t) {
  return {dos_error::kInvalidHandle, true};
}
DosResult HostDos::close(std::uint16_t) { return {dos_error::kInvalidHandle, true}; }
const std::uint8_t* HostDos::programSegmentPrefix() { return psp_.data(); }

}  // namespace kelmora::platform
