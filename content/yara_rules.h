// SPDX-License-Identifier: GPL-3.0-or-later
// YARA rules through the distribution's libyara, opened only when a rules
// file is given: compiling a file, and scanning an object's bytes whole or,
// past 64 MiB, in overlapping blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct YR_RULES;

namespace kelmora::content {

struct YaraFunctions;
class YaraRules;

struct YaraRulesLoading {
  std::unique_ptr<YaraRules> rules;  // null when the file cannot be used
  // "FILE, line N: ..." for a rule that does not compile, "FILE cannot be
  // read: ..." or the missing library's line; empty on success.
  std::string error;
  bool libraryMissing = false;  // libyara is not installed: not the file's fault
};

// What scanning an object found.
struct YaraFinding {
  std::vector<std::string> rules;  // the names of the rules that matched, each once
  std::string error;               // why libyara could not scan it all; empty when it did
};

class YaraRules {
 public:
  // An object up to this size is scanned whole; a larger one in blocks of
  // this size, each starting this overlap before the previous one ends, so a
  // string up to the overlap long is found wherever it lies. In a block,
  // `filesize` and offsets are the block's own.
  static constexpr std::size_t kBlockSize = std::size_t{64} << 20;
  static constexpr std::size_t kOverlap = std::size_t{1} << 20;

  static YaraRulesLoading compile(const std::string& path);

  YaraRules(const YaraFunctions& yara, YR_RULES* rules) : yara_(&yara), rules_(rules) {}
  ~YaraRules();
  YaraRules(const YaraRules&) = delete;
  YaraRules& operator=(const YaraRules&) = delete;

  // Adds to `finding` the rules that match these bytes, as one object.
  void scan(std::span<const std::uint8_t> bytes, YaraFinding& finding) const;

 private:
  const YaraFunctions* yara_ = nullptr;
  YR_RULES* rules_ = nullptr;
};

// An object's bytes scanned as they are given: kept whole up to the block
// size, else scanned block by block with the overlap carried over.
class YaraScan {
 public:
  // `expectedSize` only sizes the first buffer. An overlap is at most half
  // the block, so every block brings new bytes.
  YaraScan(const YaraRules& rules, std::uint64_t expectedSize,
           std::size_t blockSize = YaraRules::kBlockSize,
           std::size_t overlap = YaraRules::kOverlap);
  void feed(std::span<const std::uint8_t> bytes);
  YaraFinding finish();

 private:
  void scanBlock();

  const YaraRules* rules_ = nullptr;
  std::size_t blockSize_ = 0;
  std::size_t overlap_ = 0;
  std::vector<std::uint8_t> block_;
  bool unscanned_ = true;  // the block holds bytes no scan has seen (or the object is empty)
  YaraFinding finding_;
};

}  // namespace kelmora::content
