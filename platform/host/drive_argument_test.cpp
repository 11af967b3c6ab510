// Host paths given as the argument: what is mapped to which letter, what
// stays the check's as typed, and when the user hears of it.
#include "platform/host/drive_argument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/fat_image_fixture.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::TempTree;

TEST(DriveArgument, TheCheckTakesItsSixDrivesAsItTestsItsTail) {
  for (const char* taken : {"A:", "a:", "F:", "c:"}) EXPECT_TRUE(checkAcceptsDrive(taken)) << taken;
  for (const char* other : {"G:", "A", "A:\\", "A: ", "AB:", "", "~"}) {
    EXPECT_FALSE(checkAcceptsDrive(other)) << other;
  }
}

class DriveArgumentPaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempTree();
    tree_->directory("folder");
    tree_->directory("locked");
    chmod(tree_->path("locked").c_str(), 0);
    tree_->file("notes.txt", "not a disk\n");
    const kelmora::testing::Stamp stamp{1988, 1, 2, 10, 0, 0};
    ASSERT_EQ(kelmora::testing::makeFloppyImage(tree_->path("floppy.img"),
                                                {{"COMMAND.COM", 25000, stamp, 0x20}}),
              "");
    ASSERT_EQ(kelmora::testing::makePartitionedImage(tree_->path("disk.img"), 8,
                                                     "start=2048, size=8192, type=6\n"),
              "");
    kelmora::testing::VolumeOptions volume;
    volume.fatBits = 12;
    volume.sizeKiB = 4096;
    ASSERT_EQ(kelmora::testing::formatPartition(tree_->path("disk.img"), 2048, volume, {}), "");
    // A VDI image cut off after its header: recognised, and damaged.
    ASSERT_EQ(kelmora::testing::runTool({"qemu-img", "convert", "-O", "vdi",
                                         tree_->path("floppy.img"), tree_->path("cut.vdi")}),
              "");
    std::filesystem::resize_file(tree_->path("cut.vdi"), 512);
  }
  static void TearDownTestSuite() {
    chmod(tree_->path("locked").c_str(), 0755);
    delete tree_;
    tree_ = nullptr;
  }

  static TempTree* tree_;
};

TempTree* DriveArgumentPaths::tree_ = nullptr;

TEST_F(DriveArgumentPaths, ExistingDrivesAreMappedAndEverythingElseIsAsTyped) {
  struct Case {
    const char* name;
    std::string argument;
    char letter;  // 0: the check's as typed
    bool notice;
  };
  const std::vector<Case> cases = {
      {"a directory", tree_->path("folder"), 'A', false},
      {"a directory that cannot be listed", tree_->path("locked"), 'A', false},
      {"a relative directory", "folder", 'A', false},
      {"a floppy image", tree_->path("floppy.img"), 'A', false},
      {"a partition of a hard-disk image", tree_->path("disk.img") + "@1", 'A', false},
      {"a partition the image lacks", tree_->path("disk.img") + "@3", 0, false},
      {"a damaged container, refused later as its drive setting", tree_->path("cut.vdi"), 'A',
       false},
      {"a file that holds no disk", tree_->path("notes.txt"), 0, false},
      {"a host path that names nothing", tree_->path("missing.img"), 0, true},
      {"a name without a slash that names nothing", "missing.img", 0, false},
      {"a DOS switch", "/?", 0, false},
      {"a drive the check takes", "b:", 0, false},
      {"a drive the check does not take", "G:", 0, false},
  };
  kelmora::testing::CurrentDirectory here(tree_->root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    const DriveArgument result = mapDriveArgument(c.argument, settings);
    EXPECT_EQ(result.mapped, c.letter != 0);
    EXPECT_EQ(result.letter, c.letter);
    // The drive comes opened, but for the damaged container, left to fail as
    // its setting when the host opens it.
    EXPECT_EQ(result.drive != nullptr,
              c.letter != 0 && c.argument.find(".vdi") == std::string::npos);
    if (c.letter != 0) {
      EXPECT_EQ(settings.drives[0], c.argument);
    }
    for (std::size_t d = c.letter != 0 ? 1 : 0; d < 26; ++d) EXPECT_EQ(settings.drives[d], "");
    if (c.notice) {
      EXPECT_EQ(result.notice, "kelmora: " + c.argument +
                                   " names no host directory, disk image or block device; the "
                                   "check takes it as typed");
    } else {
      EXPECT_EQ(result.notice, "");
    }
  }
}

TEST_F(DriveArgumentPaths, TheFirstLetterNoSettingNamesAndNoneWhenAllSixAreNamed) {
  Settings settings;
  settings.drives[0] = "/elsewhere";
  settings.drives[2] = "/third";
  std::vector<std::string> arguments = {tree_->path("floppy.img")};
  const DriveArgument mapped = mapCommandLine(arguments, settings);
  EXPECT_EQ(mapped.letter, 'B');
  EXPECT_EQ(arguments, std::vector<std::string>{"B:"});
  EXPECT_EQ(settings.drives[1], tree_->path("floppy.img"));

  for (std::size_t d = 0; d < 6; ++d) settings.drives[d] = "/named";
  arguments = {tree_->path("floppy.img")};
  EXPECT_FALSE(mapCommandLine(arguments, settings).mapped);
  EXPECT_EQ(arguments, std::vector<std::string>{tree_->path("floppy.img")});

  // Only a single argument is ever mapped.
  Settings fresh;
  arguments = {tree_->path("folder"), tree_->path("floppy.img")};
  EXPECT_FALSE(mapCommandLine(arguments, fresh).mapped);
  EXPECT_EQ(arguments.size(), 2u);
}

}  // namespace
}  // namespace kelmora::platform
