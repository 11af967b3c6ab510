// SPDX-License-Identifier: GPL-3.0-or-later
// Lists of known content by digest, in the HASH:SIZE:NAME lines of ClamAV's
// .hdb and .hsb files, and the digests an object needs to be matched.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/digest.h"

namespace kelmora::content {

class HashList;

struct HashListLoading {
  std::unique_ptr<HashList> list;  // null when the file cannot be read or parsed
  std::string error;  // "FILE, line N: ..." or "FILE cannot be read: ..."; empty on success
};

class HashList {
 public:
  // Reads and parses a list file.
  static HashListLoading load(const std::string& path);
  // Parses a list's text; `fileName` names it in an error.
  static HashListLoading parse(std::string_view text, const std::string& fileName);

  // The digest kinds an object of `size` bytes needs: those of entries whose
  // size is that or `*`. Empty when no entry can match, so nothing is read.
  std::vector<DigestKind> kindsFor(std::uint64_t size) const;
  // The names of the entries with this digest (lower-case hexadecimal) and
  // size, each once, in the list's order.
  std::vector<std::string> namesOf(DigestKind kind, const std::string& hex,
                                   std::uint64_t size) const;

 private:
  struct Entry {
    std::optional<std::uint64_t> size;  // none for `*`
    std::string name;
  };
  // The entries of one digest kind, by digest, and the sizes they give.
  struct KindIndex {
    std::unordered_map<std::string, std::vector<Entry>> byDigest;
    std::unordered_set<std::uint64_t> sizes;
    bool anySize = false;
  };
  // The error for a malformed line; empty when it was added.
  std::string add(std::string_view line);

  std::array<KindIndex, 3> kinds_{};
};

// An object's digests for one list, taken in one pass as its bytes are given.
class HashListScan {
 public:
  // `expectedSize` is the size the object's entry gives, which chooses the
  // digest kinds to take.
  HashListScan(const HashList& list, std::uint64_t expectedSize);
  // False when no entry can match an object of that size.
  bool wanted() const { return !digests_.empty(); }
  void feed(std::span<const std::uint8_t> bytes);
  // The names of the entries matched by every byte fed, each once.
  std::vector<std::string> finish();

 private:
  const HashList* list_ = nullptr;
  std::vector<std::pair<DigestKind, std::unique_ptr<Digest>>> digests_;
  std::uint64_t fed_ = 0;
};

}  // namespace kelmora::content
