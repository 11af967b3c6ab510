// SPDX-License-Identifier: GPL-3.0-or-later
// A directory drive's listing: only 8.3 names kept, and an entry stat'ed only
// when a search reaches it, counted through the listing's stat.
#include "platform/drives/host_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host_descriptor.h"
#include "platform/platform_types.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::TempTree;

class HostListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Many names no search asks for, in among the ones searched.
    for (int i = 0; i < 300; ++i) tree.file("F" + std::to_string(1000 + i) + ".DAT", "");
    tree.directory("0SUB");  // first in byte order, a directory
    tree.file("COMMAND.COM", "shell");
    tree.file("DUP.TXT", "upper");
    tree.file("Dup.Txt", "mixed");
    tree.file("dup.txt", "lower");
    mkfifo(tree.path("IO.SYS").c_str(), 0644);  // invisible, before the file seen
    tree.file("io.sys", "seen");
    tree.file("LONGNAME.TEXT", "not 8.3");
    tree.file("A.B.C", "not 8.3");
    tree.file("\xc3\xbc.TXT", "not 8.3: a byte above 7Fh");
    directory = HostDescriptor(open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());
  }

  // Every stat the listing makes is counted and its name noted.
  EntryLookup lookup() { return EntryLookup{directory.get(), nullptr, &stat}; }

  TempTree tree;
  HostDescriptor directory;
  std::vector<std::string> statted;
  EntryStat stat = [this](int fd, const char* name, struct stat* status) {
    statted.emplace_back(name);
    return statWithoutFollowing(fd, name, status);
  };
};

PackedName pattern(const char* text) {
  const std::optional<PackedName> packed = packDosName(text, true);
  EXPECT_TRUE(packed.has_value()) << text;
  return packed.value_or(PackedName{});
}

TEST_F(HostListingTest, KeepsOnlyTheNamesThatFit83) {
  const std::optional<HostListing> listing = HostListing::read(directory.get());
  ASSERT_TRUE(listing.has_value());
  // The 300, the directory, COMMAND.COM, three DUP.TXT, two IO.SYS.
  EXPECT_EQ(listing->nameCount(), 300u + 1 + 1 + 3 + 2);
  EXPECT_TRUE(statted.empty()) << "reading the names stats nothing";
}

TEST_F(HostListingTest, ASearchStatsOnlyTheNamesItReaches) {
  const auto any = [](const DirectoryEntry&) { return true; };
  const auto filesOnly = [](const DirectoryEntry& entry) {
    return (entry.attributes & attribute::kDirectory) == 0;
  };
  struct Case {
    const char* name;
    const char* pattern;
    bool directories;   // whether a directory qualifies
    std::string found;  // the host name found; empty: none
    std::vector<std::string> statted;
  };
  const std::vector<Case> cases = {
      {"a name", "COMMAND.COM", true, "COMMAND.COM", {"COMMAND.COM"}},
      {"a name in another case", "command.com", true, "COMMAND.COM", {"COMMAND.COM"}},
      {"a name not there", "NONE.TXT", true, "", {}},
      {"a name not fitting 8.3 is not there", "LONGNAME.TEX", true, "", {}},
      {"three host names: all of them, for the notice",
       "DUP.TXT",
       true,
       "DUP.TXT",
       {"DUP.TXT", "Dup.Txt", "dup.txt"}},
      {"an invisible first name, then the one seen",
       "IO.SYS",
       true,
       "io.sys",
       {"IO.SYS", "io.sys"}},
      {"a wildcard: the first name in byte order", "*.*", true, "0SUB", {"0SUB"}},
      {"a wildcard past what does not qualify",
       "*.*",
       false,
       "COMMAND.COM",
       {"0SUB", "COMMAND.COM"}},
      {"a wildcard reaches the name seen, never the invisible one first",
       "I?.SYS",
       true,
       "io.sys",
       {"IO.SYS", "io.sys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statted.clear();
    std::optional<HostListing> listing = HostListing::read(directory.get());
    ASSERT_TRUE(listing.has_value());
    const HostEntry* found = listing->findFirst(
        pattern(c.pattern), c.directories ? EntryQualifies(any) : EntryQualifies(filesOnly),
        lookup());
    EXPECT_EQ(found == nullptr ? "" : found->hostName, c.found);
    EXPECT_EQ(statted, c.statted);
    // Asked again, the listing has the answer without a stat.
    statted.clear();
    const HostEntry* again = listing->findFirst(
        pattern(c.pattern), c.directories ? EntryQualifies(any) : EntryQualifies(filesOnly),
        lookup());
    EXPECT_EQ(again, found);
    EXPECT_TRUE(statted.empty());
  }
}

TEST_F(HostListingTest, TheWholeListingStatsEachNameOnce) {
  std::optional<HostListing> listing = HostListing::read(directory.get());
  ASSERT_TRUE(listing.has_value());
  const std::vector<const HostEntry*> entries = listing->entries(lookup());
  EXPECT_EQ(entries.size(), 300u + 1 + 1 + 1 + 1);
  EXPECT_EQ(statted.size(), listing->nameCount());
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0]->entry.name, "0SUB");
  EXPECT_EQ(entries[1]->entry.name, "COMMAND.COM");
  EXPECT_EQ(entries[2]->entry.name, "DUP.TXT");
  EXPECT_EQ(entries[2]->alsoNamed, (std::vector<std::string>{"Dup.Txt", "dup.txt"}));
  // io.sys stands where its own host name does: after every upper case name.
  EXPECT_EQ(entries.back()->hostName, "io.sys");
  EXPECT_EQ(listing->firstHostName("IO.SYS").value_or(""), "IO.SYS");
}

}  // namespace
}  // namespace kelmora::platform
