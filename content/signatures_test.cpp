// SPDX-License-Identifier: GPL-3.0-or-later
// The EICAR test string at offset 1000 of an object, matched by a YARA rule
// and by hash-list lines made from sha256sum and md5sum output, in one pass;
// the order the two files are loaded and refused in.
#include "content/signatures.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shared_library.h"
#include "testing/bytes_stream.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::content {

bool operator==(const SignatureMatch& a, const SignatureMatch& b) {
  return a.source == b.source && a.name == b.name && a.object == b.object;
}

void PrintTo(const SignatureMatch& match, std::ostream* out) {
  *out << "{" << match.source << ", " << match.name << ", " << match.object << "}";
}

namespace {

namespace fixture = kelmora::testing;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

const std::string kEicarRule =
    "rule EICAR_Test_String\n"
    "{\n"
    "  strings:\n"
    "    $eicar = \"EICAR-STANDARD-ANTIVIRUS-TEST-FILE\"\n"
    "  condition:\n"
    "    $eicar\n"
    "}\n";

// A COMMAND.COM of 25307 bytes with the test string written at offset 1000.
std::vector<std::uint8_t> patchedShell() {
  std::vector<std::uint8_t> bytes(25307);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::copy(kEicar.begin(), kEicar.end(), bytes.begin() + 1000);
  return bytes;
}

class SignaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> bytes = patchedShell();
    work.file("COMMAND.COM", std::string(bytes.begin(), bytes.end()));
  }

  // A hash list line of the object's digest by `tool` (sha256sum, md5sum).
  std::string lineOf(const std::string& tool, const std::string& size, const std::string& name) {
    const fixture::ProgramRun run =
        fixture::runProgram("/usr/bin/" + tool, {"COMMAND.COM"}, {}, "", work.root());
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.substr(0, run.out.find(' ')) + ":" + size + ":" + name + "\n";
  }

  Signatures loaded(const std::optional<std::string>& rules,
                    const std::optional<std::string>& hashes) {
    SignaturesLoading loading =
        Signatures::load(rules ? std::optional(work.file("rules.yar", *rules)) : std::nullopt,
                         hashes ? std::optional(work.file("list.hsb", *hashes)) : std::nullopt);
    EXPECT_EQ(loading.error, "");
    EXPECT_TRUE(loading.signatures.has_value());
    return loading.signatures.value_or(Signatures());
  }

  fixture::TempTree work;
};

TEST_F(SignaturesTest, HashListLinesFromTheToolsOutput) {
  const std::string sha256 = lineOf("sha256sum", "25307", "Eicar.Sha256");
  const std::string md5 = lineOf("md5sum", "25307", "Eicar.Md5");
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> names;
    bool read;  // whether the object is read at all
  };
  const std::vector<Case> cases = {
      {"a SHA-256 line", sha256, {"Eicar.Sha256"}, true},
      {"an MD5 line", md5, {"Eicar.Md5"}, true},
      {"a size of *", lineOf("sha256sum", "*", "Eicar.Any"), {"Eicar.Any"}, true},
      {"both kinds, from one pass", md5 + sha256, {"Eicar.Md5", "Eicar.Sha256"}, true},
      {"the wrong size: not even read", lineOf("sha256sum", "25306", "Eicar.Short"), {}, false},
      {"another digest of the same size",
       std::string(64, '0') + ":25307:Zeros\n" + std::string(32, '0') + ":25307:Zeros.Md5\n",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signatures signatures = loaded(std::nullopt, c.list);
    fixture::BytesStream stream(patchedShell(), 1000);
    const ObjectScan scan = signatures.scan(stream, "COMMAND.COM");
    EXPECT_EQ(scan.error, "");
    std::vector<SignatureMatch> expected;
    for (const std::string& name : c.names) expected.push_back({"hashes", name, "COMMAND.COM"});
    EXPECT_EQ(scan.matches, expected);
    // Read once to its end (26 pieces and the read that finds the end), or never.
    EXPECT_EQ(stream.reads(), c.read ? 27 : 0);
  }
}

TEST_F(SignaturesTest, RuleAndListTogetherInOnePass) {
  const Signatures signatures = loaded(kEicarRule, lineOf("sha256sum", "25307", "Eicar.Sha256"));
  const std::vector<SignatureMatch> both = {
      {"hashes", "Eicar.Sha256", "COMMAND.COM"},
      {"rules", "EICAR_Test_String", "COMMAND.COM"},
  };
  fixture::BytesStream stream(patchedShell(), 1000);
  const ObjectScan scan = signatures.scan(stream, "COMMAND.COM");
  EXPECT_EQ(scan.error, "");
  EXPECT_EQ(scan.matches, both);
  EXPECT_EQ(stream.reads(), 27);

  // Bytes held in memory: the same.
  EXPECT_EQ(signatures.scan(patchedShell(), "COMMAND.COM").matches, both);

  // A boot sector of 512 bytes with the string: the rule alone, as no line
  // of the list has its size.
  std::vector<std::uint8_t> sector(512);
  std::copy(kEicar.begin(), kEicar.end(), sector.begin() + 62);
  EXPECT_EQ(signatures.scan(sector, "boot sector").matches,
            (std::vector<SignatureMatch>{{"rules", "EICAR_Test_String", "boot sector"}}));

  // Clean bytes of the same size match nothing.
  EXPECT_EQ(signatures.scan(std::vector<std::uint8_t>(25307), "IBMBIO.COM").matches,
            std::vector<SignatureMatch>{});
}

TEST_F(SignaturesTest, ObjectThatCannotBeReadToItsEnd) {
  const Signatures signatures = loaded(kEicarRule, lineOf("sha256sum", "25307", "Eicar.Sha256"));
  // The string lies in what was read: the rule still names it; the list,
  // whose digest needs every byte, cannot.
  fixture::BytesStream broken(patchedShell(), 1000, 5000);
  const ObjectScan scan = signatures.scan(broken, "COMMAND.COM");
  EXPECT_EQ(scan.error, "COMMAND.COM cannot be read to its end");
  EXPECT_EQ(scan.matches,
            (std::vector<SignatureMatch>{{"rules", "EICAR_Test_String", "COMMAND.COM"}}));
}

TEST_F(SignaturesTest, FilesAreRefusedBeforeAnythingIsMatched) {
  const std::string goodRules = work.file("good.yar", kEicarRule);
  const std::string badRules = work.file("bad.yar", "rule {\n");
  const std::string goodList = work.file("good.hsb", std::string(32, 'a') + ":1:A\n");
  const std::string badList = work.file("bad.hsb", "\nbad\n");
  struct Case {
    const char* name;
    std::optional<std::string> rules;
    std::optional<std::string> hashes;
    bool yaraMissing;
    std::string error;
    bool libraryMissing;
    bool hashesKept;  // signatures returned with the hash list alone
  };
  const std::string missingLine =
      goodRules +
      " holds YARA rules, and reading it needs libyara.so.9 (install the Debian package libyara9)";
  const std::vector<Case> cases = {
      {"neither", std::nullopt, std::nullopt, false, "", false, false},
      {"a bad list", goodRules, badList, false, badList + ", line 2: not a HASH:SIZE:NAME line",
       false, false},
      {"bad rules", badRules, goodList, false, badRules + ", line 1: syntax error", false, false},
      {"a bad list before a missing library", goodRules, badList, true,
       badList + ", line 2: not a HASH:SIZE:NAME line", false, false},
      {"a missing library keeps the list", goodRules, goodList, true, missingLine, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<platform::ScopedLibraryMissing> missing;
    if (c.yaraMissing) missing.emplace(platform::Library::kYara);
    const SignaturesLoading loading = Signatures::load(c.rules, c.hashes);
    EXPECT_EQ(loading.error, c.error);
    EXPECT_EQ(loading.libraryMissing, c.libraryMissing);
    const bool loadedAny = c.error.empty() || c.hashesKept;
    ASSERT_EQ(loading.signatures.has_value(), loadedAny);
    if (loadedAny) {
      EXPECT_EQ(loading.signatures->any(), c.hashes.has_value());
    }
  }
}

bool yaraLoaded() { return dlopen("libyara.so.9", RTLD_LAZY | RTLD_NOLOAD) != nullptr; }

// ctest runs each test in a process of its own, where nothing has loaded
// libyara before: a hash list alone leaves it unloaded, rules load it.
TEST_F(SignaturesTest, LibyaraIsLoadedOnlyForRules) {
  if (yaraLoaded()) GTEST_SKIP() << "an earlier test of this process loaded libyara";
  const Signatures hashes = loaded(std::nullopt, lineOf("md5sum", "25307", "Eicar.Md5"));
  EXPECT_EQ(hashes.scan(patchedShell(), "COMMAND.COM").matches.size(), 1U);
  EXPECT_FALSE(yaraLoaded());
  const Signatures rules = loaded(kEicarRule, std::nullopt);
  EXPECT_TRUE(yaraLoaded());
}

}  // namespace
}  // namespace kelmora::content
