// SPDX-License-Identifier: GPL-3.0-or-later
// The walk over a volume's directories, with an explicit stack so that a deep
// tree costs no host stack.
#include "content/file_walk.h"

#include <set>

namespace kelmora::content {

namespace {

constexpr std::uint8_t kDirectoryBit = 0x10;

std::string joined(const std::vector<std::string>& path, const std::string& name) {
  std::string text;
  for (const std::string& part : path) text += part + "\\";
  return text + name;
}

// A directory being walked: its path, its entries and how far the walk is.
struct Frame {
  std::vector<std::string> path;
  std::vector<platform::DirectoryEntry> entries;
  std::size_t next = 0;
};

}  // namespace

std::optional<std::size_t> UnreadableStream::read(std::span<std::uint8_t> buffer) {
  static_cast<void>(buffer);
  return std::nullopt;
}

void walkFiles(const WalkAccess& access, const FileVisit& visit,
               const UnreadableDirectory& unreadable) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::vector<Frame> stack;
  const auto enter = [&](std::vector<std::string> path) {
    std::optional<std::vector<platform::DirectoryEntry>> entries = access.list(path);
    if (!entries) {
      unreadable(path.empty() ? "\\" : joined({path.begin(), path.end() - 1}, path.back()));
      return;
    }
    const auto identity = access.identity(path);
    if (identity && !seen.insert(*identity).second) return;
    stack.push_back(Frame{std::move(path), std::move(*entries), 0});
  };
  enter({});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t index = frame.next++;
    const platform::DirectoryEntry entry = frame.entries[index];
    if ((entry.attributes & kDirectoryBit) != 0) {
      if (entry.name == "." || entry.name == "..") continue;
      std::vector<std::string> path = frame.path;
      path.push_back(entry.name);
      enter(std::move(path));  // may grow the stack: `frame` is not used after
      continue;
    }
    std::unique_ptr<Stream> content = access.open(frame.path, entry.name, index);
    const std::string shown = joined(frame.path, entry.name);
    if (content) {
      visit(shown, entry, *content);
    } else {
      UnreadableStream none(entry.size);
      visit(shown, entry, none);
    }
  }
}

}  // namespace kelmora::content
