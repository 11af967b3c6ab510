// SPDX-License-Identifier: GPL-3.0-or-later
// YARA rules through libyara: compile errors with their file and line, a
// missing library, and the block scan finding a string wherever it lies.
#include "content/yara_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/shared_library.h"
#include "testing/temp_tree.h"

namespace kelmora::content {
namespace {

const std::string kRule =
    "rule Marker\n"
    "{\n"
    "  strings:\n"
    "    $a = \"KELMORA-MARKER-STRING\"\n"
    "  condition:\n"
    "    $a\n"
    "}\n";

class YaraRulesTest : public ::testing::Test {
 protected:
  std::unique_ptr<YaraRules> compiled(const std::string& text) {
    YaraRulesLoading loading = YaraRules::compile(work.file("rules.yar", text));
    EXPECT_EQ(loading.error, "");
    return std::move(loading.rules);
  }

  kelmora::testing::TempTree work;
};

TEST_F(YaraRulesTest, FileThatCannotBeUsedIsNamedWithTheLine) {
  work.file("included.yar", "rule Included { condition: nonesuch }\n");
  work.directory("folder");
  struct Case {
    const char* name;
    std::string file;  // the rules' text; empty to compile `path` as it is
    std::string path;
    std::string error;  // after the path
  };
  const std::vector<Case> cases = {
      {"a syntax error on line 3", "rule A\n{\n  condition: true and\n}\n", "a.yar",
       ", line 4: syntax error"},
      {"a string never used", "rule B {\n strings:\n  $x = \"abc\"\n condition:\n  true\n}\n",
       "b.yar", ", line 6: unreferenced string \"$x\""},
      {"a rule named twice", kRule + kRule, "c.yar", ", line 8: duplicated identifier \"Marker\""},
      {"an error in an included file names that file", "include \"included.yar\"\n", "d.yar", ""},
      {"a missing file", "", "none.yar", " cannot be read: No such file or directory"},
      {"a directory", "", "folder", " cannot be read: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.file.empty() ? work.path(c.path) : work.file(c.path, c.file);
    const YaraRulesLoading loading = YaraRules::compile(path);
    EXPECT_EQ(loading.rules, nullptr);
    EXPECT_FALSE(loading.libraryMissing);
    if (c.error.empty()) {
      EXPECT_EQ(loading.error,
                work.path("included.yar") + ", line 1: undefined identifier \"nonesuch\"");
    } else {
      EXPECT_EQ(loading.error, path + c.error);
    }
  }
}

TEST_F(YaraRulesTest, MissingLibraryIsSaidWithItsPackage) {
  const std::string path = work.file("rules.yar", kRule);
  const platform::ScopedLibraryMissing missing(platform::Library::kYara);
  const YaraRulesLoading loading = YaraRules::compile(path);
  EXPECT_EQ(loading.rules, nullptr);
  EXPECT_TRUE(loading.libraryMissing);
  EXPECT_EQ(loading.error, path +
                               " holds YARA rules, and reading it needs libyara.so.9 (install the "
                               "Debian package libyara9)");
}

// Letters, with the marker at `offset` when there is one.
std::vector<std::uint8_t> withMarkerAt(std::size_t size, std::optional<std::size_t> offset) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 23);
  const std::string marker = "KELMORA-MARKER-STRING";
  if (offset) {
    std::copy(marker.begin(), marker.end(), bytes.begin() + static_cast<std::ptrdiff_t>(*offset));
  }
  return bytes;
}

// The rules found in bytes given to the scan `piece` bytes at a time.
YaraFinding scanInPieces(const YaraRules& rules, const std::vector<std::uint8_t>& bytes,
                         std::size_t piece, std::size_t blockSize, std::size_t overlap) {
  YaraScan scan(rules, bytes.size(), blockSize, overlap);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    scan.feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
  }
  return scan.finish();
}

TEST_F(YaraRulesTest, BlockScanFindsAStringWhereverItLies) {
  const std::unique_ptr<YaraRules> rules = compiled(kRule);
  ASSERT_NE(rules, nullptr);
  // Blocks of 4096 bytes, each starting 64 before the last one ended: 0,
  // 4032, 8064, ...
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<std::size_t> offset;
    std::size_t piece;
    std::size_t overlap;
    bool found;
  };
  const std::vector<Case> cases = {
      {"whole, within one block", 4096, 100, 1000, 64, true},
      {"across the first boundary", 10000, 4090, 1000, 64, true},
      {"across the second boundary, fed in one piece", 10000, 8120, 10000, 64, true},
      {"inside the overlap, seen by two blocks", 10000, 4040, 333, 64, true},
      {"at the very end of the object, in a short last block", 12203, 12182, 7, 64, true},
      {"not at all", 10000, std::nullopt, 1000, 64, false},
      // Without the overlap the same string goes unseen: the cases above do
      // lie across a boundary.
      {"across the first boundary without an overlap", 10000, 4090, 1000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const YaraFinding finding =
        scanInPieces(*rules, withMarkerAt(c.size, c.offset), c.piece, 4096, c.overlap);
    EXPECT_EQ(finding.error, "");
    EXPECT_EQ(finding.rules,
              c.found ? std::vector<std::string>{"Marker"} : std::vector<std::string>{});
  }
}

TEST_F(YaraRulesTest, ObjectPastSixtyFourMebibytesIsScannedInOverlappingBlocks) {
  const std::unique_ptr<YaraRules> rules = compiled(kRule);
  ASSERT_NE(rules, nullptr);
  // Across the end of the first 64 MiB block, and in the last block only.
  for (const std::size_t offset : {YaraRules::kBlockSize - 10, (std::size_t{70} << 20) - 100}) {
    SCOPED_TRACE(offset);
    const std::vector<std::uint8_t> bytes = withMarkerAt(std::size_t{70} << 20, offset);
    const YaraFinding finding = scanInPieces(*rules, bytes, std::size_t{1} << 20,
                                             YaraRules::kBlockSize, YaraRules::kOverlap);
    EXPECT_EQ(finding.error, "");
    EXPECT_EQ(finding.rules, std::vector<std::string>{"Marker"});
  }
}

TEST_F(YaraRulesTest, EveryMatchingRuleOnceInTheRulesOrder) {
  const std::unique_ptr<YaraRules> rules = compiled(kRule +
                                                    "rule Empty { condition: filesize == 0 }\n"
                                                    "private rule Hidden { condition: true }\n"
                                                    "rule Anything { condition: Hidden }\n");
  ASSERT_NE(rules, nullptr);
  // The marker in two blocks' overlap is one match; a private rule is not one.
  EXPECT_EQ(scanInPieces(*rules, withMarkerAt(10000, 4040), 100, 4096, 64).rules,
            (std::vector<std::string>{"Marker", "Anything"}));
  // An empty object is scanned too.
  YaraScan empty(*rules, 0);
  EXPECT_EQ(empty.finish().rules, (std::vector<std::string>{"Empty", "Anything"}));
}

}  // namespace
}  // namespace kelmora::content
