// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the collection's walk: order, links, repeats, unreadable folders
// and shards.
#include "audit/sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "testing/temp_tree.h"

namespace kelmora::audit {
namespace {

using testing::TempTree;

// Every item of a sweep, as "path" (walked), "path!" (named) or "path: error".
std::vector<std::string> swept(std::vector<std::string> paths, SweepSettings settings,
                               const std::string& root) {
  Sweep sweep(std::move(paths), settings);
  std::vector<std::string> items;
  while (std::optional<SweepItem> item = sweep.next()) {
    // Cuts the root and the slash after it, so "shelf/a.img" is left whatever the temporary folder
    // is called. The path must lie below the root, not be the root itself.
    std::string path =
        item->path.starts_with(root) ? item->path.substr(root.size() + 1) : item->path;
    // An error takes the place of the "!" mark, and its text is dropped because strerror's wording
    // depends on the system.
    if (!item->walkError.empty()) {
      path += ": error";
    } else if (item->named) {
      path += "!";
    }
    items.push_back(path);
  }
  return items;
}

// A shelf: images in nested folders, a link to a file and one to a folder,
// a hard link to an image, a pipe.
struct Shelf {
  TempTree tree;
  Shelf() {
    tree.directory("shelf");
    tree.directory("shelf/b");
    tree.directory("shelf/b/inner");
    tree.file("shelf/z.img", "z");
    tree.file("shelf/a.img", "a");
    // Names sort by bytes, not by number: "10.img" comes before "2.img" because '1' is less than
    // '2'.
    tree.file("shelf/b/2.img", "2");
    tree.file("shelf/b/10.img", "10");
    tree.file("shelf/b/inner/deep.img", "d");
    // The capital sorts ahead of all the small letters: 'B' is 0x42 and 'a' is 0x61.
    tree.file("shelf/B.img", "B");
    tree.symlink(tree.path("shelf/a.img"), "shelf/link.img");
    tree.symlink(tree.path("shelf/b"), "shelf/linked-folder");
    // A hard link shares its device and inode numbers with z.img, the pair by which Sweep knows a
    // repeat. Failure throws, since a constructor cannot use ASSERT.
    if (link(tree.path("shelf/z.img").c_str(), tree.path("shelf/hard.img").c_str()) != 0 ||
        mkfifo(tree.path("shelf/pipe").c_str(), 0644) != 0) {
      throw std::runtime_error("cannot make the shelf's links");
    }
  }
};

// link.img, linked-folder and pipe are absent because the walk uses lstat and hands out regular
// files alone. z.img is absent because hard.img has already recorded its inode.
TEST(Sweep, WalksInSortedOrderWithoutFollowingLinksAndChecksEachFileOnce) {
  Shelf shelf;
  // hard.img comes before z.img in the walk: it is the file's first path.
  EXPECT_EQ(
      swept({shelf.tree.path("shelf")}, {.recursive = true, .shard = {}}, shelf.tree.root()),
      (std::vector<std::string>{"shelf/B.img", "shelf/a.img", "shelf/b/10.img", "shelf/b/2.img",
                                "shelf/b/inner/deep.img", "shelf/hard.img"}));
}

TEST(Sweep, PathsComeInTheOrderGivenAndAFileNamedTwiceOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool recursive;
    std::vector<std::string> expected;
  };
  // A named path goes through stat, so a link counts as its target: link.img repeats a.img, and
  // linked-folder is walked under the link's own name. "a.img@1" fails stat, so nothing is
  // recorded for it and it comes out twice. A named pipe is handed out, although a walk would pass
  // over it.
  const std::vector<Case> cases = {
      {"a folder is one drive without --recursive",
       {"shelf/z.img", "shelf/b", "shelf/a.img"},
       false,
       {"shelf/z.img!", "shelf/b!", "shelf/a.img!"}},
      {"named again, or by a link, or by a hard link",
       {"shelf/a.img", "shelf/link.img", "shelf/z.img", "shelf/hard.img", "shelf/a.img"},
       false,
       {"shelf/a.img!", "shelf/z.img!"}},
      {"a walked file named before is not walked again",
       {"shelf/b/2.img", "shelf/b"},
       true,
       {"shelf/b/2.img!", "shelf/b/10.img", "shelf/b/inner/deep.img"}},
      {"a named link to a folder is followed",
       {"shelf/linked-folder"},
       true,
       {"shelf/linked-folder/10.img", "shelf/linked-folder/2.img",
        "shelf/linked-folder/inner/deep.img"}},
      {"a path that names nothing, or a partition, is left to the audit",
       {"shelf/none.img", "shelf/a.img@1", "shelf/a.img@1", "shelf/pipe"},
       true,
       {"shelf/none.img!", "shelf/a.img@1!", "shelf/a.img@1!", "shelf/pipe!"}},
  };
  for (const Case& test : cases) {
    // A new shelf for each case keeps the cases independent of one another.
    Shelf shelf;
    std::vector<std::string> paths;
    for (const std::string& path : test.paths) {
      paths.push_back(shelf.tree.path(path));
    }
    EXPECT_EQ(swept(paths, {.recursive = test.recursive, .shard = {}}, shelf.tree.root()),
              test.expected)
        << test.name;
  }
}

TEST(Sweep, AFolderThatCannotBeReadIsSaidAndTheWalkGoesOn) {
  // Root ignores the permission bits, so the folder made unreadable below would still be listed.
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads every folder";
  }
  Shelf shelf;
  // With no permissions opendir fails, and the folder becomes an item with an error. The walk then
  // goes on in the level above, which is why hard.img is still expected.
  chmod(shelf.tree.path("shelf/b/inner").c_str(), 0);
  EXPECT_EQ(swept({shelf.tree.path("shelf")}, {.recursive = true, .shard = {}}, shelf.tree.root()),
            (std::vector<std::string>{"shelf/B.img", "shelf/a.img", "shelf/b/10.img",
                                      "shelf/b/2.img", "shelf/b/inner: error", "shelf/hard.img"}));
  // An ordinary user needs these permissions back to list the folder and remove the file in it.
  chmod(shelf.tree.path("shelf/b/inner").c_str(), 0755);
}

TEST(Sweep, TheShardsTogetherAreTheWholeRunEachPathInOne) {
  TempTree tree;
  tree.directory("many");
  std::vector<std::string> whole;
  for (int number = 0; number < 60; ++number) {
    whole.push_back("many/" + std::to_string(number) + ".img");
    tree.file(whole.back(), std::to_string(number));
  }
  // The files were made in number order, but the sweep gives byte order, where "10.img" comes
  // before "2.img".
  std::sort(whole.begin(), whole.end());
  // A multiset keeps duplicates, so a path handed to two shards would make the union longer than
  // the whole; a set would hide it.
  std::multiset<std::string> union_;
  std::set<std::size_t> sizes;
  // Shard indexes start at 1: with a count of 3, index 1 takes the paths whose hash leaves
  // remainder 0, and index 3 those with remainder 2.
  for (unsigned index = 1; index <= 3; ++index) {
    std::vector<std::string> part =
        swept({tree.path("many")}, {.recursive = true, .shard = Shard{index, 3}}, tree.root());
    // Sharding drops paths from the walk without reordering the rest.
    EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
    sizes.insert(part.size());
    union_.insert(part.begin(), part.end());
  }
  EXPECT_EQ(std::vector<std::string>(union_.begin(), union_.end()), whole);
  // The hash covers the temporary root too, so the exact shares can change with it; the test asks
  // just that none is empty.
  EXPECT_FALSE(sizes.contains(0)) << "every shard has a share of 60 paths";
}

TEST(Sweep, TheHashIsTheSameOnEveryMachine) {
  // FNV-1a's published values, so a shard's share does not depend on the build.
  EXPECT_EQ(pathHash(""), 0xCBF29CE484222325ULL);
  // One round: the basis ends in 0x25, XOR with 'a' (0x61) makes that 0x44, and multiplying by the
  // prime gives a last byte of 0x8C.
  EXPECT_EQ(pathHash("a"), 0xAF63DC4C8601EC8CULL);
  EXPECT_EQ(pathHash("foobar"), 0x85944171F73967E8ULL);
}

}  // namespace
}  // namespace kelmora::audit
