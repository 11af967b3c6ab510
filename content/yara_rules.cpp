// SPDX-License-Identifier: GPL-3.0-or-later
// libyara opened by dlopen: the compiler's first error with its file and
// line, and the rules that match a buffer, as the scan's callback names them.
#include "content/yara_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yara.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/shared_library.h"

namespace kelmora::content {

// The functions of libyara that are used, looked up when rules are first
// compiled.
struct YaraFunctions {
  static constexpr platform::Library kLibrary = platform::Library::kYara;
  KELMORA_LIBRARY_FUNCTION(yr_initialize);
  KELMORA_LIBRARY_FUNCTION(yr_compiler_create);
  KELMORA_LIBRARY_FUNCTION(yr_compiler_destroy);
  KELMORA_LIBRARY_FUNCTION(yr_compiler_set_callback);
  KELMORA_LIBRARY_FUNCTION(yr_compiler_add_fd);
  KELMORA_LIBRARY_FUNCTION(yr_compiler_get_rules);
  KELMORA_LIBRARY_FUNCTION(yr_rules_scan_mem);
  KELMORA_LIBRARY_FUNCTION(yr_rules_destroy);

  // Each function declared above has its entry here; one more needs an entry and a larger array
  // size.
  std::array<platform::Symbol, 8> symbols() {
    return {KELMORA_LIBRARY_SYMBOL(yr_initialize),
            KELMORA_LIBRARY_SYMBOL(yr_compiler_create),
            KELMORA_LIBRARY_SYMBOL(yr_compiler_destroy),
            KELMORA_LIBRARY_SYMBOL(yr_compiler_set_callback),
            KELMORA_LIBRARY_SYMBOL(yr_compiler_add_fd),
            KELMORA_LIBRARY_SYMBOL(yr_compiler_get_rules),
            KELMORA_LIBRARY_SYMBOL(yr_rules_scan_mem),
            KELMORA_LIBRARY_SYMBOL(yr_rules_destroy)};
  }
};

namespace {

// libyara started once for the process, and kept for the rest of it; null
// when it is missing or would not start.
const YaraFunctions* startedYara(std::string& error) {
  const YaraFunctions* yara = platform::loadLibrary<YaraFunctions>();
  // The error stays empty here, which is how compile tells a missing library from one that would
  // not start.
  if (yara == nullptr) return nullptr;
  // The static keeps the first result, so a failed start is not tried again and later calls report
  // the same error.
  static const int started = yara->yr_initialize();
  if (started != ERROR_SUCCESS) {
    error = "libyara could not start (error " + std::to_string(started) + ")";
    return nullptr;
  }
  return yara;
}

// The first error the compiler reports, with the file and line it gives.
struct CompileErrors {
  const std::string* path = nullptr;
  std::string first;
};

void onCompileMessage(int errorLevel, const char* fileName, int lineNumber, const YR_RULE*,
                      const char* message, void* userData) {
  auto& errors = *static_cast<CompileErrors*>(userData);
  // Warnings come through this callback too; they are passed over, as is each error after the
  // first.
  if (errorLevel != YARA_ERROR_LEVEL_ERROR || !errors.first.empty()) return;
  errors.first = std::string(fileName != nullptr ? fileName : *errors.path) + ", line " +
                 std::to_string(lineNumber) + ": " + message;
}

// The reasons a scan can stop that a person can act on; others by number.
std::string scanErrorText(int code) {
  switch (code) {
    case ERROR_INSUFFICIENT_MEMORY:
      return "libyara ran out of memory";
    case ERROR_TOO_MANY_MATCHES:
      return "a string of the rules matched too many times";
    case ERROR_EXEC_STACK_OVERFLOW:
      return "a rule's condition overflowed libyara's stack";
    default:
      return "libyara stopped with error " + std::to_string(code);
  }
}

int onScanMessage(YR_SCAN_CONTEXT*, int message, void* messageData, void* userData) {
  if (message == CALLBACK_MSG_RULE_MATCHING) {
    auto& rules = *static_cast<std::vector<std::string>*>(userData);
    const std::string name = static_cast<const YR_RULE*>(messageData)->identifier;
    // Overlapping blocks of one object can report the same rule again, so a name is added once, in
    // the order first met.
    if (std::find(rules.begin(), rules.end(), name) == rules.end()) rules.push_back(name);
  }
  return CALLBACK_CONTINUE;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  // A copy would close the same descriptor twice, so keep one owner.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

YaraRulesLoading YaraRules::compile(const std::string& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
    return {nullptr, path + " cannot be read: " + std::strerror(errno)};
  }
  // Opening a directory read-only succeeds, so it has to be refused here.
  if (S_ISDIR(status.st_mode)) return {nullptr, path + " cannot be read: " + std::strerror(EISDIR)};
  if (!S_ISREG(status.st_mode)) return {nullptr, path + " cannot be read: not a regular file"};

  std::string startError;
  // Started only after the file checks, so an unreadable file is reported even where libyara is
  // missing. Syntax errors can be found only once it is loaded.
  const YaraFunctions* yara = startedYara(startError);
  if (yara == nullptr) {
    // The missing-library flag stays false here, so Signatures::load returns no signatures, not
    // even the hash list.
    if (!startError.empty()) return {nullptr, path + ": " + startError};
    return {nullptr, platform::libraryMissing(path + " holds YARA rules", platform::Library::kYara),
            true};
  }

  YR_COMPILER* compiler = nullptr;
  if (yara->yr_compiler_create(&compiler) != ERROR_SUCCESS) {
    return {nullptr, path + ": libyara could not create a compiler"};
  }
  CompileErrors errors{.path = &path, .first = {}};
  yara->yr_compiler_set_callback(compiler, onCompileMessage, &errors);
  // Returns the number of errors, 0 for success. The path is passed along only to name the file in
  // messages.
  const int failures = yara->yr_compiler_add_fd(compiler, file.fd, nullptr, path.c_str());
  YR_RULES* rules = nullptr;
  // The rules may be asked for only when nothing failed to compile.
  if (failures == 0 && yara->yr_compiler_get_rules(compiler, &rules) != ERROR_SUCCESS) {
    rules = nullptr;
  }
  // The finished rules do not depend on the compiler, so it is destroyed here for success and
  // failure alike.
  yara->yr_compiler_destroy(compiler);
  if (rules == nullptr) {
    if (errors.first.empty()) errors.first = path + " cannot be read as YARA rules";
    return {nullptr, errors.first};
  }
  // The new object takes over the compiled rules and destroys them in its destructor.
  return {std::make_unique<YaraRules>(*yara, rules), ""};
}

// A YaraScan keeps a plain pointer to its rules, so it must be done before they go.
YaraRules::~YaraRules() { yara_->yr_rules_destroy(rules_); }

void YaraRules::scan(std::span<const std::uint8_t> bytes, YaraFinding& finding) const {
  // Only matching rules reach the callback, which appends to the finding's names, and the final 0
  // sets no time limit. Names found before an error are kept beside it.
  const int result = yara_->yr_rules_scan_mem(
      rules_, bytes.data(), bytes.size(), SCAN_FLAGS_REPORT_RULES_MATCHING | SCAN_FLAGS_NO_TRYCATCH,
      onScanMessage, &finding.rules, 0);
  if (result != ERROR_SUCCESS && finding.error.empty()) finding.error = scanErrorText(result);
}

// The overlap is held to half a block so that dropping the scanned part always frees room. With
// blocks of 10 and an overlap of 10, nothing would be freed and feed would loop for ever; cut to
// 5, each round can take 5 new bytes.
YaraScan::YaraScan(const YaraRules& rules, std::uint64_t expectedSize, std::size_t blockSize,
                   std::size_t overlap)
    : rules_(&rules), blockSize_(blockSize), overlap_(std::min(overlap, blockSize / 2)) {
  block_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expectedSize, blockSize_)));
}

void YaraScan::feed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A full block is scanned only when more bytes arrive, so an object of exactly one block is
    // scanned once, by finish.
    if (block_.size() == blockSize_) {
      scanBlock();
      // The tail stays at the front of the next block so that a string across the border is seen
      // whole. With blocks of 10 and an overlap of 4, the first covers bytes 0 to 9 and the second
      // 6 to 15.
      block_.erase(block_.begin(), block_.end() - static_cast<std::ptrdiff_t>(overlap_));
    }
    const std::size_t take = std::min(bytes.size(), blockSize_ - block_.size());
    if (block_.capacity() < block_.size() + take) {
      // Doubling keeps many small feeds from copying the block each time, and the cap keeps the
      // request within one block. A full capacity of 4096 given 100 more bytes asks for 8192, if
      // the block size allows it.
      block_.reserve(std::min(blockSize_, std::max(2 * block_.capacity(), block_.size() + take)));
    }
    block_.insert(block_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    unscanned_ = true;
    bytes = bytes.subspan(take);
  }
}

YaraFinding YaraScan::finish() {
  // Scans the last block, which feed leaves waiting. The finding is moved out below, so this is
  // called once, after the last feed.
  if (unscanned_) scanBlock();
  block_.clear();
  return std::move(finding_);
}

void YaraScan::scanBlock() {
  // After a first error the remaining blocks are not scanned, though feed still takes their bytes.
  if (finding_.error.empty()) rules_->scan(block_, finding_);
  unscanned_ = false;
}

}  // namespace kelmora::content
