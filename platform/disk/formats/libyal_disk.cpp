// SPDX-License-Identifier: GPL-3.0-or-later
// A chain of libyal handles read as one disk.
#include "platform/disk/formats/libyal_disk.h"

namespace kelmora::platform {

bool LibyalDisk::read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (!rangeInside(offset, buffer.size(), size_)) return false;
  if (buffer.empty()) return true;
  if (chain_.empty()) return false;
  ssize_t got = calls_.read(chain_.front().handle, buffer.data(), buffer.size(),
                            static_cast<off64_t>(offset), nullptr);
  return got >= 0 && static_cast<std::size_t>(got) == buffer.size();
}

LibyalHandle* LibyalDisk::append() {
  Link link;
  if (calls_.initialize(&link.handle, nullptr) != 1 || link.handle == nullptr) return nullptr;
  chain_.push_back(link);
  return link.handle;
}

void LibyalDisk::closeChain() {
  for (Link& link : chain_) {
    if (link.opened) calls_.close(link.handle, nullptr);
    if (link.handle != nullptr) calls_.free(&link.handle, nullptr);
  }
  chain_.clear();
}

}  // namespace kelmora::platform
