// SPDX-License-Identifier: GPL-3.0-or-later
// Host paths given as the argument: what is mapped to which letter, what is
// refused and why, and what stays the check's as typed.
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

// Checks which arguments become drives, which are refused with what words, and which stay as
// typed. The first test needs no files; the others share one tree of folders and disk images,
// built once for the suite. They call mapDriveArgument for single paths and mapCommandLine for
// whole argument lists, each with its own Settings. After a call they look at the result and also
// at the settings and arguments, because a refusal must leave those alone.
TEST(DriveArgument, TheCheckTakesItsSixDrivesAsItTestsItsTail) {
  for (const char* taken : {"A:", "a:", "F:", "c:"}) EXPECT_TRUE(checkAcceptsDrive(taken)) << taken;
  // Nothing is trimmed or shortened to fit: "A: " with its space and "A:\\" with its backslash are
  // not drives to the check. The empty string is turned away by the length test alone, since the
  // search would find it.
  for (const char* other : {"G:", "A", "A:\\", "A: ", "AB:", "", "~"}) {
    EXPECT_FALSE(checkAcceptsDrive(other)) << other;
  }
}

// The tree is made once because building the images runs external tools; the tests only read it.
class DriveArgumentPaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempTree();
    tree_->directory("folder");
    tree_->directory("locked");
    // Mode 0 takes away the right to list the directory, for the case that expects such a
    // directory to be mapped all the same.
    chmod(tree_->path("locked").c_str(), 0);
    tree_->file("notes.txt", "not a disk\n");
    const kelmora::testing::Stamp stamp{1988, 1, 2, 10, 0, 0};
    // The helpers return an error text that is empty on success, so comparing with "" prints the
    // reason when a tool fails. ASSERT then leaves the setup at once.
    ASSERT_EQ(kelmora::testing::makeFloppyImage(tree_->path("floppy.img"),
                                                {{"COMMAND.COM", 25000, stamp, 0x20}}),
              "");
    // The numbers have to agree with the formatting below: the partition starts at sector 2048,
    // the offset given to formatPartition, and its 8192 sectors of 512 bytes are the 4096 KiB of
    // the volume.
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
    // Permissions are given back before the tree is deleted, since a directory without them cannot
    // be listed to be emptied.
    chmod(tree_->path("locked").c_str(), 0755);
    delete tree_;
    tree_ = nullptr;
  }

  // Static because the suite's setup runs before any fixture object exists; SetUpTestSuite and
  // TearDownTestSuite own it.
  static TempTree* tree_;
};

TempTree* DriveArgumentPaths::tree_ = nullptr;

TEST_F(DriveArgumentPaths, ExistingDrivesAreMappedOtherHostPathsRefusedTheRestAsTyped) {
  // A case with letter 0 and no refusal is an argument that is not a host path and is left to the
  // check.
  struct Case {
    const char* name;
    std::string argument;
    char letter;          // 0: not mapped
    std::string refusal;  // empty: none
  };
  const std::string unusable = "; it cannot be used as a drive";
  const std::vector<Case> cases = {
      {"a directory", tree_->path("folder"), 'A', ""},
      {"a directory that cannot be listed", tree_->path("locked"), 'A', ""},
      {"a relative directory", "folder", 'A', ""},
      {"a floppy image", tree_->path("floppy.img"), 'A', ""},
      {"a partition of a hard-disk image", tree_->path("disk.img") + "@1", 'A', ""},
      {"a partition the image lacks", tree_->path("disk.img") + "@3", 0,
       tree_->path("disk.img") + " has no partition 3" + unusable},
      {"a file that holds no disk", tree_->path("notes.txt"), 0,
       tree_->path("notes.txt") + " is not a FAT disk image" + unusable},
      {"a relative file that holds no disk", "notes.txt", 0,
       "notes.txt is not a FAT disk image" + unusable},
      {"a host path that names nothing", tree_->path("missing.img"), 0,
       tree_->path("missing.img") + " does not exist" + unusable},
      {"a slash and nothing else", "/help", 0, "/help does not exist" + unusable},
      {"control bytes in a path, shown replaced", "no\x1b[2J/such.img", 0,
       "no?[2J/such.img does not exist" + unusable},
      {"a name without a slash that names nothing", "missing.img", 0, ""},
      {"a DOS switch", "/?", 0, ""},
      {"a drive the check takes", "b:", 0, ""},
      {"a drive the check does not take", "G:", 0, ""},
  };
  // The relative names "folder" and "notes.txt" exist only as seen from the tree's root.
  kelmora::testing::CurrentDirectory here(tree_->root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each case keep all letters free, so a mapped path gets A.
    Settings settings;
    const DriveArgument result = mapDriveArgument(c.argument, settings);
    EXPECT_EQ(result.mapped, c.letter != 0);
    EXPECT_EQ(result.letter, c.letter);
    EXPECT_EQ(result.drive != nullptr, c.letter != 0);
    EXPECT_EQ(result.refusal, c.refusal);
    // A host path is either mapped or refused, so isHostPath must hold exactly when one of the two
    // happened. "missing.img" has neither and must give false.
    EXPECT_EQ(isHostPath(c.argument), c.letter != 0 || !c.refusal.empty());
    if (c.letter != 0) {
      // The path is stored as typed: "folder" stays relative.
      EXPECT_EQ(settings.drives[0], c.argument);
    }
    // A mapped path fills slot 0, so the check for empty slots starts at 1; otherwise it starts at
    // 0 and covers all 26.
    for (std::size_t d = c.letter != 0 ? 1 : 0; d < 26; ++d) EXPECT_EQ(settings.drives[d], "");
  }
}

TEST_F(DriveArgumentPaths, ADamagedContainerIsRefusedWithWhatIsWrongWithIt) {
  Settings settings;
  const DriveArgument result = mapDriveArgument(tree_->path("cut.vdi"), settings);
  EXPECT_FALSE(result.mapped);
  EXPECT_EQ(result.drive, nullptr);
  // Only the beginning is compared, so the rest of the reason may be worded freely.
  EXPECT_EQ(result.refusal.rfind(tree_->path("cut.vdi") + " is a VDI image ", 0), 0u)
      << result.refusal;
  EXPECT_EQ(settings.drives[0], "");
}

TEST_F(DriveArgumentPaths, TheFirstLetterNoSettingNamesAndARefusalWhenAllSixAreNamed) {
  Settings settings;
  // Slots 0 and 2 are A and C, which leaves B, slot 1, as the first free letter.
  settings.drives[0] = "/elsewhere";
  settings.drives[2] = "/third";
  std::vector<std::string> arguments = {tree_->path("floppy.img")};
  const DriveArgument mapped = mapCommandLine(arguments, settings);
  EXPECT_EQ(mapped.letter, 'B');
  // The path in the list has been replaced by the drive, as if "B:" had been typed.
  EXPECT_EQ(arguments, std::vector<std::string>{"B:"});
  EXPECT_EQ(settings.drives[1], tree_->path("floppy.img"));

  for (std::size_t d = 0; d < 6; ++d) settings.drives[d] = "/named";
  // The list has to be filled again, because the first call left "B:" in it, which is not a host
  // path and would not be refused.
  arguments = {tree_->path("floppy.img")};
  const DriveArgument full = mapCommandLine(arguments, settings);
  EXPECT_FALSE(full.mapped);
  EXPECT_EQ(full.refusal, tree_->path("floppy.img") +
                              " cannot be given a drive: KELMORA_DRIVE_A to KELMORA_DRIVE_F all "
                              "name drives already");
  // A refused path stays in the list unchanged.
  EXPECT_EQ(arguments, std::vector<std::string>{tree_->path("floppy.img")});
}

TEST_F(DriveArgumentPaths, TwoArgumentsWithAHostPathAmongThemAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string refusal;
  };
  // Begins with the closing quote, so each case puts the opening quote and the path before it.
  const std::string oneDrive =
      "\" is a host path, and a run checks one drive: give it alone; "
      "see 'kelmora --help'";
  // Of two images the first is named. "/no/such.img" counts as a host path for its slashes, though
  // it names nothing, while "/?" is a two-character switch and does not.
  const std::vector<Case> cases = {
      {"two images",
       {tree_->path("floppy.img"), tree_->path("disk.img")},
       "\"" + tree_->path("floppy.img") + oneDrive},
      {"a drive, then a path that names nothing",
       {"A:", "/no/such.img"},
       "\"/no/such.img" + oneDrive},
      {"two of the check's own", {"A:", "/?"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    std::vector<std::string> arguments = c.arguments;
    const DriveArgument result = mapCommandLine(arguments, settings);
    EXPECT_FALSE(result.mapped);
    EXPECT_EQ(result.refusal, c.refusal);
    EXPECT_EQ(arguments, c.arguments);
    // With more than one argument mapCommandLine returns before mapDriveArgument is called, so no
    // letter is given even when both paths are valid images.
    for (std::size_t d = 0; d < 26; ++d) EXPECT_EQ(settings.drives[d], "");
  }
}

}  // namespace
}  // namespace kelmora::platform
