// SPDX-License-Identifier: GPL-3.0-or-later
// Host folders as content volumes: the drive's names, the host files' bytes,
// links followed only inside, no sectors.
#include "content/directory_volume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/digest.h"
#include "content/volume.h"
#include "testing/temp_tree.h"

namespace kelmora::content {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class DirectoryVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.directory("drive");
    tree_.file("drive/COMMAND.COM", command_);
    tree_.file("drive/ibmbio.com", "bio");
    tree_.directory("drive/DOS");
    tree_.file("drive/DOS/FORMAT.COM", "format");
    tree_.file("outside.txt", "not the drive's");
  }

  std::unique_ptr<Volume> open() {
    VolumesOpening opening = openVolumes(tree_.path("drive"));
    EXPECT_EQ(opening.error, "");
    EXPECT_EQ(opening.container, "directory");
    if (opening.volumes.size() != 1) return nullptr;
    return std::move(opening.volumes[0]);
  }

  testing::TempTree tree_;
  std::string command_ = std::string(70000, 'C') + "end";
};

TEST_F(DirectoryVolumeTest, FactsSayAFolderWithoutSectors) {
  std::unique_ptr<Volume> volume = open();
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->facts().container, "directory");
  EXPECT_EQ(volume->facts().partition, std::nullopt);
  EXPECT_EQ(volume->facts().fatType, "");
  EXPECT_EQ(volume->facts().serial, "");
  EXPECT_EQ(volume->driveSetting(), tree_.path("drive"));
  EXPECT_FALSE(volume->hasSectors());
  EXPECT_EQ(volume->readDiskSector(0), std::nullopt);
  EXPECT_EQ(volume->layout(), nullptr);
}

TEST_F(DirectoryVolumeTest, FilesAreReadByTheirDosNames) {
  std::unique_ptr<Volume> volume = open();
  ASSERT_NE(volume, nullptr);
  const auto root = volume->rootEntries();
  ASSERT_TRUE(root.has_value());
  std::vector<std::string> names;
  for (const auto& entry : *root) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"COMMAND.COM", "DOS", "IBMBIO.COM"}));

  struct Case {
    const char* name;
    std::vector<std::string> path;
    std::string file;
    std::string content;
  };
  const Case cases[] = {
      {"UpperCase", {}, "COMMAND.COM", command_},
      {"LowerCaseOnTheHost", {}, "IBMBIO.COM", "bio"},
      {"InADirectory", {"DOS"}, "FORMAT.COM", "format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Stream> stream = volume->openFile(c.path, c.file);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size(), c.content.size());
    EXPECT_EQ(streamDigestHex(DigestKind::Sha256, *stream),
              digestHex(DigestKind::Sha256, bytesOf(c.content)));
  }
  EXPECT_EQ(volume->openFile({}, "ABSENT.COM"), nullptr);
  EXPECT_EQ(volume->openFile({}, "DOS"), nullptr);
}

TEST_F(DirectoryVolumeTest, LinksAreFollowedOnlyInsideTheDrive) {
  tree_.symlink("../outside.txt", "drive/OUT.TXT");
  tree_.symlink("DOS/FORMAT.COM", "drive/IN.COM");
  tree_.symlink("..", "drive/DOS/UP");
  std::unique_ptr<Volume> volume = open();
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->openFile({}, "OUT.TXT"), nullptr);
  std::unique_ptr<Stream> inside = volume->openFile({}, "IN.COM");
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(streamDigestHex(DigestKind::Sha256, *inside),
            digestHex(DigestKind::Sha256, bytesOf("format")));

  // DOS\UP leads back to the root: it is walked once, through the root. The
  // order is the host names' byte order, "IN.COM" before "ibmbio.com".
  std::vector<std::string> visited;
  volume->forEachFile([&](const std::string& path, const platform::DirectoryEntry&,
                          Stream&) { visited.push_back(path); },
                      [](const std::string&) {});
  EXPECT_EQ(visited,
            (std::vector<std::string>{"COMMAND.COM", "DOS\\FORMAT.COM", "IN.COM", "IBMBIO.COM"}));
}

TEST_F(DirectoryVolumeTest, AnUnreadableFolderIsSaidAndSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  tree_.directory("drive/LOCKED");
  tree_.file("drive/LOCKED/SECRET.TXT", "x");
  chmod(tree_.path("drive/LOCKED").c_str(), 0);
  std::unique_ptr<Volume> volume = open();
  ASSERT_NE(volume, nullptr);
  std::vector<std::string> unreadable;
  std::size_t files = 0;
  volume->forEachFile(
      [&](const std::string&, const platform::DirectoryEntry&, Stream&) { ++files; },
      [&](const std::string& path) { unreadable.push_back(path); });
  chmod(tree_.path("drive/LOCKED").c_str(), 0755);
  EXPECT_EQ(unreadable, std::vector<std::string>{"LOCKED"});
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace kelmora::content
