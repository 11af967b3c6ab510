// SPDX-License-Identifier: GPL-3.0-or-later
// The audit's signatures: a hash list and YARA rules, loaded from their files
// and matched together against an object read once, front to back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/hash_list.h"
#include "content/yara_rules.h"

namespace kelmora::content {

class Stream;

// A rule or hash-list entry that matched an object.
struct SignatureMatch {
  std::string source;  // "rules" or "hashes"
  std::string name;    // the rule's or the hash line's name
  std::string object;  // what was read: "COMMAND.COM", "boot sector", a path on the volume
};

struct ObjectScan {
  std::vector<SignatureMatch> matches;  // the hash list's first, then the rules'
  // Why the object was not matched in full ("COMMAND.COM cannot be read to
  // its end"); empty when it was.
  std::string error;
};

struct SignaturesLoading;

class Signatures {
 public:
  Signatures() = default;
  Signatures(std::shared_ptr<const HashList> hashes, std::shared_ptr<const YaraRules> rules)
      : hashes_(std::move(hashes)), rules_(std::move(rules)) {}

  // Loads the hash list and the rules of the files named (either or both):
  // a file that cannot be read or parsed is found before a missing library.
  static SignaturesLoading load(const std::optional<std::string>& rulesPath,
                                const std::optional<std::string>& hashesPath);

  // False when neither a hash list nor rules are given: nothing to match.
  bool any() const { return hashes_ != nullptr || rules_ != nullptr; }

  // Matches an object, reading it only when a rule or an entry of its size
  // could match, and then once, every digest and the rules fed from one pass.
  ObjectScan scan(Stream& stream, const std::string& object) const;
  // The same for bytes held in memory (a boot record).
  ObjectScan scan(std::span<const std::uint8_t> bytes, const std::string& object) const;

 private:
  std::shared_ptr<const HashList> hashes_;
  std::shared_ptr<const YaraRules> rules_;
};

struct SignaturesLoading {
  // None when a file cannot be read or parsed; when libyara is missing, the
  // hash list alone, with the error.
  std::optional<Signatures> signatures;
  std::string error;            // the one line naming the file (and line)
  bool libraryMissing = false;  // the rules need libyara, which is not installed
};

}  // namespace kelmora::content
