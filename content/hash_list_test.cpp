// SPDX-License-Identifier: GPL-3.0-or-later
// Hash lists: which lines are entries, the error naming the file and line of
// a malformed one, and which digests an object of a size needs.
#include "content/hash_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_tree.h"

namespace kelmora::content {
namespace {

// Checks the parser, the loader and the two lookups of a hash list with small texts built around
// three fixed digests. Malformed texts go to HashList::parse and their whole error strings are
// compared; one text of well-formed lines is parsed and then asked for digest kinds and names; the
// last test goes through HashList::load with real paths. A list line has no field for the kind of
// digest, so the lengths of 32, 40 and 64 digits are what tell the three apart.
const std::string kMd5 = "44d88612fea8a8f36de82e1278abb02f";
const std::string kSha1 = "3395856ce81f2b7382dee72602f798b642f14140";
const std::string kSha256 = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";

TEST(HashList, ParseErrorsNameTheFileAndLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"two fields", "# list\n" + kMd5 + ":68\n", "sigs.hsb, line 2: not a HASH:SIZE:NAME line"},
      {"five fields", kMd5 + ":68:Eicar:0:0\n", "sigs.hsb, line 1: not a HASH:SIZE:NAME line"},
      {"a plain word", "\n\nEICAR\n", "sigs.hsb, line 3: not a HASH:SIZE:NAME line"},
      {"a hash of another length", kMd5 + "0:68:Eicar\n",
       "sigs.hsb, line 1: the hash is not an MD5, SHA-1 or SHA-256 in hexadecimal (32, 40 or 64 "
       "digits)"},
      {"a hash with a letter past f", std::string(31, 'a') + "g:68:Eicar\n",
       "sigs.hsb, line 1: the hash is not an MD5, SHA-1 or SHA-256 in hexadecimal (32, 40 or 64 "
       "digits)"},
      {"an empty hash", ":68:Eicar\n",
       "sigs.hsb, line 1: the hash is not an MD5, SHA-1 or SHA-256 in hexadecimal (32, 40 or 64 "
       "digits)"},
      {"a negative size", kMd5 + ":-68:Eicar\n",
       "sigs.hsb, line 1: the size is neither a number of bytes nor *"},
      {"an empty size", kMd5 + "::Eicar\n",
       "sigs.hsb, line 1: the size is neither a number of bytes nor *"},
      {"a size past 64 bits", kMd5 + ":18446744073709551616:Eicar\n",
       "sigs.hsb, line 1: the size is neither a number of bytes nor *"},
      {"an empty name", kMd5 + ":68:\n", "sigs.hsb, line 1: the name is empty"},
      // A name with a colon in it would otherwise lose its second half.
      {"a fourth field that is no level", kMd5 + ":68:Eicar:Test\n",
       "sigs.hsb, line 1: the fourth field, the minimum engine level, is not a number"},
      {"after good lines, CR LF ends counted", kMd5 + ":68:A\r\n" + kSha1 + ":*:B\r\nx:1:C\r\n",
       "sigs.hsb, line 3: the hash is not an MD5, SHA-1 or SHA-256 in hexadecimal (32, 40 or 64 "
       "digits)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HashListLoading loading = HashList::parse(c.text, "sigs.hsb");
    // One bad line fails the whole text: no partial list comes back, even after two good lines as
    // in the last case.
    EXPECT_EQ(loading.list, nullptr);
    EXPECT_EQ(loading.error, c.error);
  }
}

TEST(HashList, EntriesOfEveryFormTheListsWrite) {
  // The comment, the empty line and the line of spaces must be skipped without an error. The SHA-1
  // line has a fourth field and ends in CR LF: a CR left on it would make the level `73` something
  // other than a number.
  const std::string text =
      "# ClamAV .hdb and .hsb lines\n"
      "\n"
      "   \n" +
      kMd5 + ":68:Md5.Eicar\n" + kSha1 + ":68:Sha1.Eicar:73\r\n" +
      // Upper-case hexadecimal is the same digest.
      "275A021BBFB6489E54D471899F7DB9D1663FC695EC2FE2A2C4538AABF651FD0F:*:"
      "Sha256.Eicar\n" +
      kMd5 + ":68:Md5.Eicar\n" + kMd5 + ":69:Md5.Longer\n" + kMd5 +
      ":68:Md5.Other";  // no newline at the end
  const HashListLoading loading = HashList::parse(text, "sigs.hdb");
  // An assertion that stops the test, because the next line dereferences the list.
  ASSERT_NE(loading.list, nullptr) << loading.error;
  const HashList& list = *loading.list;

  // The kinds an object of a size needs: only those of entries that size or *.
  EXPECT_EQ(list.kindsFor(68),
            (std::vector<DigestKind>{DigestKind::Md5, DigestKind::Sha1, DigestKind::Sha256}));
  // The only SHA-1 line gives size 68, so at 69 that kind drops out, while the `*` keeps SHA-256
  // wanted at every size. The order of the kinds is compared too.
  EXPECT_EQ(list.kindsFor(69), (std::vector<DigestKind>{DigestKind::Md5, DigestKind::Sha256}));
  EXPECT_EQ(list.kindsFor(1000), (std::vector<DigestKind>{DigestKind::Sha256}));

  struct Case {
    const char* name;
    DigestKind kind;
    std::string hex;
    std::uint64_t size;
    std::vector<std::string> names;
  };
  // Three lines give the MD5 with size 68, two of them alike, so two names are expected in the
  // order of the text. The SHA-256 is looked up in lower case although its line is in upper case,
  // and the MD5's digits find nothing when asked for as a SHA-256.
  const std::vector<Case> cases = {
      {"an MD5 of its size, a repeated line once",
       DigestKind::Md5,
       kMd5,
       68,
       {"Md5.Eicar", "Md5.Other"}},
      {"an MD5 of the other size", DigestKind::Md5, kMd5, 69, {"Md5.Longer"}},
      {"an MD5 of a size no line gives", DigestKind::Md5, kMd5, 70, {}},
      {"a SHA-1 with a level field", DigestKind::Sha1, kSha1, 68, {"Sha1.Eicar"}},
      {"a SHA-256 of any size", DigestKind::Sha256, kSha256, 12345, {"Sha256.Eicar"}},
      {"the same hex under another kind", DigestKind::Sha256, kMd5, 68, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.namesOf(c.kind, c.hex, c.size), c.names);
  }
}

TEST(HashList, FileThatCannotBeRead) {
  kelmora::testing::TempTree work;
  work.file("sigs.hsb", kSha256 + ":68:Eicar\n" + "bad\n");
  work.directory("folder");
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  // The endings are the system's own error texts. On Linux a directory can be opened for reading
  // and fails at the first read, so that case needs the read's error to be reported as well as the
  // open's.
  const std::vector<Case> cases = {
      {"missing", work.path("none.hsb"),
       work.path("none.hsb") + " cannot be read: No such file or directory"},
      {"a directory", work.path("folder"), work.path("folder") + " cannot be read: Is a directory"},
      {"read, then a bad line", work.path("sigs.hsb"),
       work.path("sigs.hsb") + ", line 2: not a HASH:SIZE:NAME line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HashListLoading loading = HashList::load(c.path);
    EXPECT_EQ(loading.list, nullptr);
    EXPECT_EQ(loading.error, c.error);
  }
}

}  // namespace
}  // namespace kelmora::content
