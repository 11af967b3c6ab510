// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing HASH:SIZE:NAME lines into one index a digest kind, and matching an
// object's digests, taken in one pass, against it.
#include "content/hash_list.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace kelmora::content {

namespace {

std::size_t indexOf(DigestKind kind) { return static_cast<std::size_t>(kind); }

// The fields of a line split at every ':'.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t colon = line.find(':');
    fields.push_back(line.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    line.remove_prefix(colon + 1);
  }
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The hash in lower case, or empty when it is not hexadecimal digits.
std::string lowerHex(std::string_view hash) {
  std::string hex;
  hex.reserve(hash.size());
  for (const char c : hash) {
    if (c >= '0' && c <= '9') {
      hex.push_back(c);
    } else if (c >= 'a' && c <= 'f') {
      hex.push_back(c);
    } else if (c >= 'A' && c <= 'F') {
      hex.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      return {};
    }
  }
  return hex;
}

// A line without the blanks and carriage return a list may end it with.
std::string_view trimmedEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

HashListLoading HashList::load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {nullptr, path + " cannot be read: " + std::strerror(errno)};
  std::string text;
  std::vector<char> buffer(1 << 16);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    text.append(buffer.data(), got);
  }
  const int readError = std::ferror(file) != 0 ? errno : 0;
  std::fclose(file);
  if (readError != 0) return {nullptr, path + " cannot be read: " + std::strerror(readError)};
  return parse(text, path);
}

HashListLoading HashList::parse(std::string_view text, const std::string& fileName) {
  auto list = std::make_unique<HashList>();
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmedEnd(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    if (std::string error = list->add(line); !error.empty()) {
      return {nullptr, fileName + ", line " + std::to_string(lineNumber) + ": " + error};
    }
  }
  return {std::move(list), ""};
}

std::string HashList::add(std::string_view line) {
  const std::vector<std::string_view> fields = fieldsOf(line);
  if (fields.size() < 3 || fields.size() > 4) {
    return "not a HASH:SIZE:NAME line";
  }
  const std::string hex = lowerHex(fields[0]);
  const std::optional<DigestKind> kind = digestKindOfLength(hex.size());
  if (hex.empty() || !kind) {
    return "the hash is not an MD5, SHA-1 or SHA-256 in hexadecimal (32, 40 or 64 digits)";
  }
  Entry entry;
  if (fields[1] != "*") {
    std::uint64_t size = 0;
    const char* first = fields[1].data();
    const char* last = first + fields[1].size();
    const std::from_chars_result parsed = std::from_chars(first, last, size);
    if (!allDigits(fields[1]) || parsed.ec != std::errc() || parsed.ptr != last) {
      return "the size is neither a number of bytes nor *";
    }
    entry.size = size;
  }
  if (fields[2].empty()) return "the name is empty";
  if (fields.size() == 4 && !allDigits(fields[3])) {
    return "the fourth field, the minimum engine level, is not a number";
  }
  entry.name = std::string(fields[2]);
  KindIndex& index = kinds_[indexOf(*kind)];
  if (entry.size) {
    index.sizes.insert(*entry.size);
  } else {
    index.anySize = true;
  }
  index.byDigest[hex].push_back(std::move(entry));
  return {};
}

std::vector<DigestKind> HashList::kindsFor(std::uint64_t size) const {
  std::vector<DigestKind> kinds;
  for (const DigestKind kind : {DigestKind::Md5, DigestKind::Sha1, DigestKind::Sha256}) {
    const KindIndex& index = kinds_[indexOf(kind)];
    if (index.anySize || index.sizes.count(size) != 0) kinds.push_back(kind);
  }
  return kinds;
}

std::vector<std::string> HashList::namesOf(DigestKind kind, const std::string& hex,
                                           std::uint64_t size) const {
  std::vector<std::string> names;
  const KindIndex& index = kinds_[indexOf(kind)];
  const auto found = index.byDigest.find(hex);
  if (found == index.byDigest.end()) return names;
  for (const Entry& entry : found->second) {
    if (entry.size && *entry.size != size) continue;
    if (std::find(names.begin(), names.end(), entry.name) == names.end()) {
      names.push_back(entry.name);
    }
  }
  return names;
}

HashListScan::HashListScan(const HashList& list, std::uint64_t expectedSize) : list_(&list) {
  for (const DigestKind kind : list.kindsFor(expectedSize)) {
    digests_.emplace_back(kind, std::make_unique<Digest>(kind));
  }
}

void HashListScan::feed(std::span<const std::uint8_t> bytes) {
  for (auto& [kind, digest] : digests_) digest->update(bytes);
  fed_ += bytes.size();
}

std::vector<std::string> HashListScan::finish() {
  std::vector<std::string> names;
  for (auto& [kind, digest] : digests_) {
    for (std::string& name : list_->namesOf(kind, digest->finishHex(), fed_)) {
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
      }
    }
  }
  digests_.clear();
  return names;
}

}  // namespace kelmora::content
