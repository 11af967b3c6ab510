// SPDX-License-Identifier: GPL-3.0-or-later
// One pass over an object feeding the hash list's digests and the rules'
// scan, and the loading of both files.
#include "content/signatures.h"

#include <algorithm>

#include "content/volume.h"

namespace kelmora::content {

namespace {

// Matches an object against a hash list, YARA rules or both while its bytes go by once.
// Signatures::load turns the files into matchers held by shared pointers, and a scan builds a Pass
// over them, feeds it the bytes in order and calls finish once, which gathers the matched names
// and an error. A Pass that nothing could match ends the scan before the first read.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

// What one object is matched with while its bytes go by.
class Pass {
 public:
  Pass(const HashList* hashes, const YaraRules* rules, std::uint64_t size) {
    if (hashes != nullptr) {
      hashes_.emplace(*hashes, size);
      // A list with no entry for this size is dropped, so without rules the object is not read at
      // all.
      if (!hashes_->wanted()) hashes_.reset();
    }
    if (rules != nullptr) rules_.emplace(*rules, size);
  }

  bool wanted() const { return hashes_ || rules_; }

  void feed(std::span<const std::uint8_t> bytes) {
    if (hashes_) hashes_->feed(bytes);
    if (rules_) rules_->feed(bytes);
  }

  // The matches; a hash list's only when every byte was read.
  ObjectScan finish(const std::string& object, bool readToEnd) {
    ObjectScan scan;
    if (hashes_ && readToEnd) {
      for (std::string& name : hashes_->finish()) {
        scan.matches.push_back({.source = "hashes", .name = std::move(name), .object = object});
      }
    }
    // Rules report on whatever was fed, so their matches survive a failed read.
    if (rules_) {
      YaraFinding finding = rules_->finish();
      for (std::string& name : finding.rules) {
        scan.matches.push_back({.source = "rules", .name = std::move(name), .object = object});
      }
      if (!finding.error.empty()) {
        scan.error = object + " could not be scanned with the rules: " + finding.error;
      }
    }
    // Set last, so a failed read replaces an error from the rules.
    if (!readToEnd) scan.error = object + " cannot be read to its end";
    return scan;
  }

 private:
  std::optional<HashListScan> hashes_;
  std::optional<YaraScan> rules_;
};

}  // namespace

SignaturesLoading Signatures::load(const std::optional<std::string>& rulesPath,
                                   const std::optional<std::string>& hashesPath) {
  std::shared_ptr<const HashList> hashes;
  if (hashesPath) {
    HashListLoading loading = HashList::load(*hashesPath);
    if (!loading.list) return {std::nullopt, loading.error, false};
    hashes = std::move(loading.list);
  }
  std::shared_ptr<const YaraRules> rules;
  if (rulesPath) {
    YaraRulesLoading loading = YaraRules::compile(*rulesPath);
    // Tested before the null check below, since the rules are null in this case too.
    if (loading.libraryMissing)
      return {Signatures(std::move(hashes), nullptr), loading.error, true};
    if (!loading.rules) return {std::nullopt, loading.error, false};
    rules = std::move(loading.rules);
  }
  return {Signatures(std::move(hashes), std::move(rules)), "", false};
}

ObjectScan Signatures::scan(Stream& stream, const std::string& object) const {
  Pass pass(hashes_.get(), rules_.get(), stream.size());
  if (!pass.wanted()) return {};
  // 512 bytes get a buffer of 4096, 25307 get 25307, and 5 MiB get 1 MiB. The lower bound keeps
  // the buffer from being empty, when a count of 0 would pass for the end.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::clamp<std::uint64_t>(stream.size(), 4096, kReadSize)));
  for (;;) {
    const std::optional<std::size_t> got = stream.read(buffer);
    if (!got) return pass.finish(object, false);
    if (*got == 0) return pass.finish(object, true);
    // A read may fill only the front of the buffer; what lies past the count is left from before.
    pass.feed(std::span<const std::uint8_t>(buffer.data(), *got));
  }
}

ObjectScan Signatures::scan(std::span<const std::uint8_t> bytes, const std::string& object) const {
  Pass pass(hashes_.get(), rules_.get(), bytes.size());
  if (!pass.wanted()) return {};
  pass.feed(bytes);
  return pass.finish(object, true);
}

}  // namespace kelmora::content
