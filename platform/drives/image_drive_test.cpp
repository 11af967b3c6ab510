// SPDX-License-Identifier: GPL-3.0-or-later
// Image drives end to end: images made by mkfs.fat, mtools and sfdisk, read
// back through openImageDrive and compared with what mdir lists.
#include "platform/drives/image_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/disk/partition_table.h"
#include "platform/drives/drive.h"
#include "testing/fat_image_fixture.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

namespace fs = std::filesystem;
using kelmora::testing::ImageFile;
using kelmora::testing::Stamp;

// GoogleTest builds a fresh fixture object for every test, so each one works with its own tree_,
// and image names such as floppy.img can be reused from test to test.
class ImageDriveTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return tree_.path(name); }

  // Has to stay ahead of dir_: members are initialised in the order they are declared, and dir_
  // takes its value from tree_.root().
  kelmora::testing::TempTree tree_;
  fs::path dir_{tree_.root()};
};

// Opens a setting that is expected to work. ASSERT macros need a void function, so a failure here
// is only recorded, with its reason, and a null drive comes back; callers therefore check the
// pointer with ASSERT_NE before they dereference it.
std::unique_ptr<Drive> open(const std::string& setting) {
  DriveOpening opening = openImageDrive(setting);
  EXPECT_NE(opening.drive, nullptr) << opening.error;
  return std::move(opening.drive);
}

// Turns a failed read into a recorded failure plus an empty list, so callers can go on comparing
// sizes and names without touching an empty optional.
std::vector<DirectoryEntry> listing(Drive& drive, const std::vector<std::string>& path) {
  auto entries = drive.readDirectory(path);
  EXPECT_TRUE(entries.has_value());
  return entries.value_or(std::vector<DirectoryEntry>{});
}

// Keeps the listing's order, so comparing the result with a vector checks the order of the entries
// as well as their names.
std::vector<std::string> names(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> result;
  for (const DirectoryEntry& e : entries) result.push_back(e.name);
  return result;
}

// The reader's entries against mdir's independent listing of the same directory.
void expectSameAsMdir(const std::string& image, const std::string& mdirPath,
                      const std::vector<DirectoryEntry>& entries) {
  std::vector<kelmora::testing::ListedEntry> listed;
  // ASSERT leaves only this helper, not the test that called it, so a caller carries on after a
  // mismatch reported here.
  ASSERT_EQ(kelmora::testing::listDirectory(image, mdirPath, listed), "");
  // Both lists are indexed together below, so different lengths have to stop the helper before the
  // loop.
  ASSERT_EQ(entries.size(), listed.size()) << "directory " << mdirPath;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const DirectoryEntry& e = entries[i];
    const kelmora::testing::ListedEntry& l = listed[i];
    SCOPED_TRACE(l.name);
    EXPECT_EQ(e.name, l.name);
    // Attribute bit 10h marks a directory. Sizes are compared for files only.
    EXPECT_EQ((e.attributes & 0x10) != 0, l.directory);
    if (!l.directory) {
      EXPECT_EQ(e.size, l.size);
    }
    // A FAT date packs the years since 1980 into the top 7 bits, the month into the next 4 and the
    // day into the low 5. 18 March 1987 is 7 * 512 + 3 * 32 + 18 = 3698, and back: 3698 >> 9 = 7,
    // (3698 >> 5) & 15 = 3, 3698 & 31 = 18.
    EXPECT_EQ(1980 + (e.date >> 9), l.year);
    EXPECT_EQ((e.date >> 5) & 15, l.month);
    EXPECT_EQ(e.date & 31, l.day);
    // The time holds the hour in the top 5 bits, the minute in the next 6 and half the seconds in
    // the low 5. The seconds are not compared here; the tests that care about them check the
    // packed value itself.
    EXPECT_EQ(e.time >> 11, l.hour);
    EXPECT_EQ((e.time >> 5) & 63, l.minute);
  }
}

// Six entries for the root and one inside DOS, in the order the listings are expected to return
// them. The attributes cover read-only, hidden and system together (07h), archive (20h), directory
// (10h), read-only with archive (21h) and none at all. The stamps reach the limits of the format:
// 2107 is 1980 + 127, the last year that 7 bits can hold, and 23:59:59 has an odd second that
// cannot be stored.
const std::vector<ImageFile> kSystemFiles = {
    {"IBMBIO.COM", 22100, {1987, 3, 18, 12, 0, 0}, 0x07},
    {"IBMDOS.COM", 30159, {1987, 3, 17, 12, 0, 0}, 0x07},
    {"COMMAND.COM", 25307, {1987, 3, 17, 12, 0, 0}, 0x20},
    {"DOS", 0, {1990, 1, 2, 3, 4, 6}, 0x10},
    {"DOS/FORMAT.COM", 11616, {1999, 12, 31, 23, 59, 59}, 0x21},
    {"AUTOEXEC.BAT", 0, {2000, 1, 1, 0, 0, 0}, 0x00},
    {"NOEXT", 7, {2107, 12, 31, 1, 2, 4}, 0x20},
};

// Checks the root twice: field by field against literal values, which also covers the full
// attribute byte and the seconds, then against mdir. The image is given a label, so a label entry
// slipping through would show up as a seventh entry.
TEST_F(ImageDriveTest, FloppyRootHoldsEntriesExactlyAsStored) {
  std::string image = file("floppy.img");
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image, kSystemFiles, "SYSTEM DISK"), "");
  auto drive = open(image);
  ASSERT_NE(drive, nullptr);
  auto root = listing(*drive, {});

  struct Expected {
    const char* name;
    std::uint8_t attributes;
    std::uint32_t size;
    Stamp stamp;
  };
  const Expected expected[] = {
      {"IBMBIO.COM", 0x07, 22100, {1987, 3, 18, 12, 0, 0}},
      {"IBMDOS.COM", 0x07, 30159, {1987, 3, 17, 12, 0, 0}},
      {"COMMAND.COM", 0x20, 25307, {1987, 3, 17, 12, 0, 0}},
      {"DOS", 0x10, 0, {1990, 1, 2, 3, 4, 6}},
      {"AUTOEXEC.BAT", 0x00, 0, {2000, 1, 1, 0, 0, 0}},
      {"NOEXT", 0x20, 7, {2107, 12, 31, 1, 2, 4}},
  };
  // Has to be an ASSERT: the loop runs to root.size() and indexes expected with the same counter.
  ASSERT_EQ(root.size(), std::size(expected)) << "the volume label is never returned";
  for (std::size_t i = 0; i < root.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(root[i].name, expected[i].name);
    EXPECT_EQ(root[i].attributes, expected[i].attributes);
    EXPECT_EQ(root[i].size, expected[i].size);
    EXPECT_EQ(root[i].date, kelmora::testing::packedDate(expected[i].stamp));
    EXPECT_EQ(root[i].time, kelmora::testing::packedTime(expected[i].stamp));
  }
  expectSameAsMdir(image, "", root);
}

TEST_F(ImageDriveTest, SubdirectoryListsDotEntriesAndItsFiles) {
  std::string image = file("floppy.img");
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image, kSystemFiles), "");
  auto drive = open(image);
  ASSERT_NE(drive, nullptr);
  auto dos = listing(*drive, {"DOS"});
  EXPECT_EQ(names(dos), (std::vector<std::string>{".", "..", "FORMAT.COM"}));
  ASSERT_EQ(dos.size(), 3u);
  EXPECT_EQ(dos[2].attributes, 0x21);
  EXPECT_EQ(dos[2].size, 11616u);
  // 23:59:59 is stored with the seconds halved: 23:59:58.
  EXPECT_EQ(dos[2].time, (23 << 11) | (59 << 5) | 29);
  expectSameAsMdir(image, "DOS", dos);

  // Three paths that name no directory: a missing name, a file in the root and a file below a real
  // directory. Each must give nullopt, not an empty list, so that a caller can tell a bad path
  // from an empty directory.
  EXPECT_FALSE(drive->readDirectory({"NODIR"}).has_value());
  EXPECT_FALSE(drive->readDirectory({"COMMAND.COM"}).has_value()) << "a file is no directory";
  EXPECT_FALSE(drive->readDirectory({"DOS", "FORMAT.COM"}).has_value());
  EXPECT_EQ(names(listing(*drive, {"dos"})), names(dos)) << "components match in any case";
}

// The alias comes from the long name by dropping the spaces, keeping the first six characters,
// adding ~1 and cutting the extension to three: "A long file name.text" becomes ALONGF~1.TEX.
TEST_F(ImageDriveTest, DeletedAndLongNameEntriesAreNeverReturned) {
  std::string image = file("floppy.img");
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image, {{"KEEP.TXT", 5, {}, 0x20},
                                                      {"GONE.TXT", 5, {}, 0x20},
                                                      {"A long file name.text", 9, {}, 0x20}}),
            "");
  // mdel only marks the directory entry as deleted by overwriting its first byte, so the old entry
  // still lies between the two kept files and the reader has to step over it.
  ASSERT_EQ(kelmora::testing::runTool({"mdel", "-i", image, "::/GONE.TXT"}), "");
  auto drive = open(image);
  ASSERT_NE(drive, nullptr);
  auto root = listing(*drive, {});
  // The long name leaves only its short alias.
  EXPECT_EQ(names(root), (std::vector<std::string>{"KEEP.TXT", "ALONGF~1.TEX"}));
  expectSameAsMdir(image, "", root);
}

// E5h as the first byte of an entry means deleted, so a name that really begins with that
// character is stored with 05h instead. The file is created with a placeholder X, which is then
// patched on disk.
TEST_F(ImageDriveTest, FirstByte05hStandsForE5h) {
  std::string image = file("floppy.img");
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image, {{"XBCDEF.TXT", 3, {}, 0x20}}), "");
  // The root of a 1.44 MB floppy starts at sector 19; its first entry is the file.
  {
    // Opening for both in and out keeps the contents; out alone would truncate the image. The
    // enclosing block closes the stream, so the byte is written before the drive reads the file.
    std::fstream patch(image, std::ios::in | std::ios::out | std::ios::binary);
    // Sector 19 follows the boot sector and two FATs of 9 sectors each: 1 + 2 * 9 = 19, byte 9728.
    patch.seekp(19 * 512);
    patch.put('\x05');
  }
  auto drive = open(image);
  ASSERT_NE(drive, nullptr);
  auto root = listing(*drive, {});
  ASSERT_EQ(root.size(), 1u);
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, B, C, D, E and F would become part of the escape.
  EXPECT_EQ(root[0].name,
            "\xE5"
            "BCDEF.TXT");
}

TEST_F(ImageDriveTest, VolumesOfEachFatTypeWithLongChains) {
  struct Case {
    int fatBits;
    std::uint64_t sizeKiB;
  };
  // The FAT type follows from the number of clusters: below 4085 is FAT12, below 65525 is FAT16,
  // and more is FAT32. With one sector a cluster, these sizes give at most 2880, 32768 and 131072
  // clusters, which puts each volume in its own range.
  for (const Case& c : {Case{12, 1440}, Case{16, 16 * 1024}, Case{32, 64 * 1024}}) {
    SCOPED_TRACE(c.fatBits);
    std::string image = file("fat" + std::to_string(c.fatBits) + ".img");
    // One sector a cluster: 16 entries a cluster, so 40 files need a chain of three.
    std::vector<ImageFile> files = {{"SUB", 0, {1995, 5, 6, 7, 8, 10}, 0x10}};
    for (int i = 0; i < 40; ++i) {
      files.push_back({"FILE" + std::to_string(i) + ".DAT",
                       static_cast<std::uint32_t>(100 * i),
                       {1990 + i % 20, 1 + i % 12, 1 + i, i % 24, i, 2 * i % 60},
                       0x20});
      files.push_back({"SUB/S" + std::to_string(i), static_cast<std::uint32_t>(i), {}, 0x01});
    }
    kelmora::testing::VolumeOptions options{c.fatBits, c.sizeKiB, "BIGVOL", {"-s", "1"}};
    ASSERT_EQ(kelmora::testing::makeVolumeImage(image, options, files), "");
    auto drive = open(image);
    ASSERT_NE(drive, nullptr);
    auto root = listing(*drive, {});
    // SUB and the 40 files; the BIGVOL label is not counted.
    EXPECT_EQ(root.size(), 41u);
    expectSameAsMdir(image, "", root);
    auto sub = listing(*drive, {"SUB"});
    // The 40 files plus "." and "..". At 16 entries a cluster, 42 entries fill two clusters and
    // part of a third, so a reader that stopped at the first cluster would return 16.
    EXPECT_EQ(sub.size(), 42u);
    expectSameAsMdir(image, "SUB", sub);
  }
}

TEST_F(ImageDriveTest, PartitionedDiskDefaultsToFirstFatPartition) {
  std::string image = file("disk.img");
  // 1: Linux (not FAT), 2: FAT16, 3: FAT32 (LBA), 4: extended holding one FAT16 logical.
  ASSERT_EQ(kelmora::testing::makePartitionedImage(image, 128,
                                                   "start=2048, size=8192, type=83\n"
                                                   "start=10240, size=32768, type=6\n"
                                                   "start=43008, size=133120, type=c\n"
                                                   "start=176128, size=77824, type=5\n"
                                                   "start=178176, size=32768, type=6\n"),
            "");
  // The script counts 512-byte sectors while the volume size is in KiB, so the numbers differ by
  // two: 16384 KiB fills the 32768 sectors of partition 2, and 66560 KiB the 133120 sectors of
  // partition 3.
  ASSERT_EQ(kelmora::testing::formatPartition(image, 10240, {16, 16384, "", {}},
                                              {{"COMMAND.COM", 100, {}, 0x20}}),
            "");
  ASSERT_EQ(kelmora::testing::formatPartition(image, 43008, {32, 66560, "", {"-s", "1"}},
                                              {{"IN32.SYS", 320, {}, 0x06}}),
            "");
  ASSERT_EQ(kelmora::testing::formatPartition(image, 178176, {16, 16384, "", {}},
                                              {{"LOGICAL.TXT", 5, {}, 0x20}}),
            "");

  struct Case {
    std::string suffix;
    std::vector<std::string> names;
  };
  // No suffix and @2 must reach the same volume, as partition 1 has no FAT type. The logical
  // partition is number 5 although only four primary entries exist, because 1 to 4 are reserved
  // for those.
  const Case cases[] = {
      {"", {"COMMAND.COM"}},
      {"@2", {"COMMAND.COM"}},
      {"@3", {"IN32.SYS"}},
      {"@5", {"LOGICAL.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    EXPECT_TRUE(namesImageDrive(image + c.suffix));
    // The factory every drive setting goes through takes the suffix too.
    EXPECT_NE(openDrive(image + c.suffix).drive, nullptr) << openDrive(image + c.suffix).error;
    auto drive = open(image + c.suffix);
    ASSERT_NE(drive, nullptr);
    auto root = listing(*drive, {});
    EXPECT_EQ(names(root), c.names);
  }
  auto drive = open(image + "@3");
  ASSERT_NE(drive, nullptr);
  // mtools takes a byte offset after "@@", unlike the partition number after a single "@" in a
  // drive setting: 43008 * 512 = 22020096.
  expectSameAsMdir(image + "@@" + std::to_string(43008 * 512), "", listing(*drive, {}));

  struct Failure {
    std::string suffix;
    std::string error;
  };
  // Partitions 1 and 4 are in the table, so the reason speaks of their contents; 6 is not in it at
  // all. @0 probes only the start of the disk, where the partition table sits, and never falls
  // back to the partitions.
  const Failure failures[] = {
      {"@1", "partition 1 of " + image + " holds no FAT file system"},
      {"@4", "partition 4 of " + image + " holds no FAT file system"},
      {"@6", image + " has no partition 6"},
      {"@0", image + " is not a FAT disk image"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.suffix);
    DriveOpening opening = openImageDrive(image + f.suffix);
    EXPECT_EQ(opening.drive, nullptr) << f.suffix;
    EXPECT_EQ(opening.error, f.error);
  }
}

// The types in the script are hexadecimal: 16 is the hidden form of FAT16 type 06h, and e is a
// visible FAT16. The hidden partition comes first in the table, so the default has to pass over
// it, while @1 selects by number without looking at the type.
TEST_F(ImageDriveTest, HiddenPartitionOnlyWhenChosen) {
  std::string image = file("disk.img");
  ASSERT_EQ(kelmora::testing::makePartitionedImage(image, 40,
                                                   "start=2048, size=32768, type=16\n"
                                                   "start=34816, size=32768, type=e\n"),
            "");
  ASSERT_EQ(
      kelmora::testing::formatPartition(image, 2048, {16, 16384, "", {}}, {{"HIDDEN", 1, {}, 0}}),
      "");
  ASSERT_EQ(
      kelmora::testing::formatPartition(image, 34816, {16, 16384, "", {}}, {{"SHOWN", 1, {}, 0}}),
      "");
  auto byDefault = open(image);
  ASSERT_NE(byDefault, nullptr);
  EXPECT_EQ(names(listing(*byDefault, {})), std::vector<std::string>{"SHOWN"});
  auto chosen = open(image + "@1");
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(names(listing(*chosen, {})), std::vector<std::string>{"HIDDEN"});
}

// Here disk.img itself does not exist, so splitting at the "@" would find no file. namesImageDrive
// is true only because the whole setting is tried as a file name first.
TEST_F(ImageDriveTest, PathContainingAtSignIsTakenWholeFirst) {
  std::string image = file("disk.img@2");
  ASSERT_EQ(kelmora::testing::makeFloppyImage(image, {{"WHOLE.TXT", 1, {}, 0x20}}), "");
  EXPECT_TRUE(namesImageDrive(image));
  auto drive = open(image);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(names(listing(*drive, {})), std::vector<std::string>{"WHOLE.TXT"});
}

TEST_F(ImageDriveTest, FilesThatHoldNoFatVolumeFailToOpen) {
  std::string text = file("notes.txt");
  // The temporary stream is destroyed at the end of the statement, which writes the text out
  // before the image is opened.
  std::ofstream(text) << "just some text, not a disk\n";
  std::string empty = file("empty.img");
  // Braces are needed: with parentheses the statement would declare a variable called empty
  // instead of creating the file.
  std::ofstream{empty};
  std::string zeros = file("zeros.img");
  std::ofstream(zeros, std::ios::binary) << std::string(4096, '\0');
  std::string noFat = file("nofat.img");
  ASSERT_EQ(kelmora::testing::makePartitionedImage(noFat, 8, "start=2048, size=8192, type=83\n"),
            "");

  struct Case {
    std::string path;
    std::string error;
  };
  // The reasons show how far each setting got. nofat.img has a readable partition table, so the
  // search ends at its types rather than at the disk. For missing.img@1 neither the whole name nor
  // the part before "@" exists, so the setting is opened unsplit and the suffix stays in the
  // message.
  const Case cases[] = {
      {text, text + " is not a FAT disk image"},
      {empty, empty + " is not a FAT disk image"},
      {zeros, zeros + " is not a FAT disk image"},
      {noFat, noFat + " has no FAT partition"},
      {file("missing.img"), file("missing.img") + " cannot be opened: No such file or directory"},
      {file("missing.img@1"),
       file("missing.img@1") + " cannot be opened: No such file or directory"},
      {dir_.string(), dir_.string() + " is neither a regular file nor a block device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DriveOpening opening = openImageDrive(c.path);
    EXPECT_EQ(opening.drive, nullptr) << c.path;
    EXPECT_EQ(opening.error, c.error);
  }
  EXPECT_FALSE(namesImageDrive(file("missing.img@1")));
  EXPECT_FALSE(namesImageDrive(dir_.string()));
  EXPECT_TRUE(namesImageDrive(text)) << "any regular file goes to openImageDrive";
}

TEST_F(ImageDriveTest, EarlyFloppiesWithoutParameterBlock) {
  struct Case {
    int kib;
    std::vector<std::string> options;
  };
  // The -g values are heads and sectors per track, and with 40 tracks of 512-byte sectors they
  // give the sizes: 1 * 8 * 40 = 320 sectors is 160 KiB, 2 * 9 * 40 = 720 sectors is 360 KiB. -M
  // sets the media byte that tells the four formats apart.
  const Case cases[] = {
      {160, {"-s", "1", "-r", "64", "-M", "0xFE", "-g", "1/8"}},
      {180, {"-s", "1", "-r", "64", "-M", "0xFC", "-g", "1/9"}},
      {320, {"-s", "2", "-r", "112", "-M", "0xFF", "-g", "2/8"}},
      {360, {"-s", "2", "-r", "112", "-M", "0xFD", "-g", "2/9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kib);
    std::string image = file("early" + std::to_string(c.kib) + ".img");
    std::vector<std::string> options = c.options;
    // Turns off mkfs.fat's alignment, which may add reserved sectors. Once the boot sector is
    // blank nothing records such padding, so the FAT has to start right after it.
    options.push_back("-a");
    ASSERT_EQ(kelmora::testing::makeVolumeImage(
                  image, {12, static_cast<std::uint64_t>(c.kib), "", options},
                  {{"IBMBIO.COM", 4608, {1981, 8, 4, 0, 0, 0}, 0x06},
                   {"IBMDOS.COM", 8960, {1981, 8, 4, 0, 0, 0}, 0x06},
                   {"SUB", 0, {}, 0x10},
                   {"SUB/IN.TXT", 2000, {}, 0x20}}),
              "");
    // The listing made while the boot sector is still intact; it is the reference for the one read
    // after the sector is wiped.
    std::vector<DirectoryEntry> before;
    {
      auto drive = open(image);
      ASSERT_NE(drive, nullptr);
      before = listing(*drive, {});
      expectSameAsMdir(image, "", before);
    }
    // DOS 1 boot sectors carry no parameter block: only the FAT's media byte tells.
    {
      std::fstream patch(image, std::ios::in | std::ios::out | std::ios::binary);
      patch.write(std::string(512, '\0').data(), 512);
    }
    auto drive = open(image);
    ASSERT_NE(drive, nullptr);
    auto root = listing(*drive, {});
    EXPECT_EQ(names(root), (std::vector<std::string>{"IBMBIO.COM", "IBMDOS.COM", "SUB"}));
    ASSERT_EQ(root.size(), before.size());
    for (std::size_t i = 0; i < root.size(); ++i) {
      EXPECT_EQ(root[i].date, before[i].date);
      EXPECT_EQ(root[i].size, before[i].size);
      EXPECT_EQ(root[i].attributes, before[i].attributes);
    }
    // Finding the subdirectory depends on where the data area begins and how large a cluster is,
    // so this checks the assumed geometry beyond the root.
    EXPECT_EQ(names(listing(*drive, {"SUB"})), (std::vector<std::string>{".", "..", "IN.TXT"}));
  }
}

// Passes reads through and adds up how many bytes they asked for.
class CountingSource : public ByteSource {
 public:
  // The counter belongs to the caller, because the source itself is moved into a drive and is out
  // of reach afterwards. It must outlive that drive, so the tests declare it first.
  CountingSource(std::unique_ptr<ByteSource> inner, std::uint64_t& bytesRead)
      : inner_(std::move(inner)), bytesRead_(bytesRead) {}
  std::uint64_t size() const override { return inner_->size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // Counted before the read is passed on, so a read that fails is included too.
    bytesRead_ += buffer.size();
    return inner_->read(offset, buffer);
  }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::uint64_t& bytesRead_;
};

// A root that names itself again through a directory entry of cluster 0 is
// read once, however many components a path has and however often it is
// asked for: each listing is kept.
TEST_F(ImageDriveTest, ADirectoryIsReadOnceHoweverOftenAPathNamesIt) {
  const std::string image = file("self.img");
  ASSERT_EQ(
      kelmora::testing::makeSelfNamingRootImage(image, {{"IBMBIO.COM", 22100, Stamp{}, 0x27}}), "");
  ByteSourceOpening opening = openFileByteSource(image);
  ASSERT_NE(opening.source, nullptr) << opening.error;
  std::uint64_t bytesRead = 0;
  DriveOpening drive = openImageDrive(
      std::make_unique<CountingSource>(std::move(opening.source), bytesRead), image, std::nullopt);
  ASSERT_NE(drive.drive, nullptr) << drive.error;

  // Opening the drive already reads from the disk to find the volume, so the count for the listing
  // starts from here.
  const std::uint64_t beforeListing = bytesRead;
  const std::vector<std::string> path(8180, "A");
  const auto entries = drive.drive->readDirectory(path);
  ASSERT_TRUE(entries.has_value());
  // 65520 entries of 32 bytes are 2096640 bytes. Reading them again for each of the 8180
  // components would come to about 17 GB.
  ASSERT_EQ(entries->size(), 65520u);
  EXPECT_EQ((*entries)[0].name, "IBMBIO.COM");
  EXPECT_EQ((*entries)[0].size, 22100u);
  EXPECT_EQ((*entries)[1].name, "A");
  EXPECT_EQ((*entries)[65519].name, "F0065519");
  EXPECT_EQ(bytesRead - beforeListing, 65520u * 32) << "the root, once";

  const std::uint64_t afterFirst = bytesRead;
  for (int again = 0; again < 3; ++again) {
    EXPECT_TRUE(drive.drive->readDirectory(path).has_value());
    EXPECT_TRUE(drive.drive->readDirectory({}).has_value());
  }
  // A path that fails on a file in the middle of the kept listing must not cause a read either, as
  // the unchanged total below shows.
  EXPECT_FALSE(drive.drive->readDirectory({"A", "IBMBIO.COM"}).has_value());
  EXPECT_EQ(bytesRead, afterFirst);
}

TEST_F(ImageDriveTest, FourGibibyteImageIsReadOnlyWhereNeeded) {
  std::string image = file("large.img");
  ASSERT_EQ(kelmora::testing::makeVolumeImage(image, {32, 4ULL * 1024 * 1024, "", {}},
                                              {{"COMMAND.COM", 25307, {}, 0x20},
                                               {"DOS", 0, {}, 0x10},
                                               {"DOS/FORMAT.COM", 11616, {}, 0x20}}),
            "");
  ByteSourceOpening file = openFileByteSource(image);
  ASSERT_NE(file.source, nullptr) << file.error;
  // 4 GiB is 2 to the power 32, one more than a 32-bit size can hold, so this also shows that the
  // size is carried in 64 bits.
  ASSERT_EQ(file.source->size(), 4ULL << 30);
  std::uint64_t bytesRead = 0;
  DriveOpening opening = openImageDrive(
      std::make_unique<CountingSource>(std::move(file.source), bytesRead), image, std::nullopt);
  ASSERT_NE(opening.drive, nullptr) << opening.error;
  EXPECT_EQ(names(listing(*opening.drive, {})), (std::vector<std::string>{"COMMAND.COM", "DOS"}));
  EXPECT_EQ(names(listing(*opening.drive, {"DOS"})),
            (std::vector<std::string>{".", "..", "FORMAT.COM"}));
  // Boot sector, a few 4 KiB directory clusters and FAT sectors: far less than
  // one of the two 4 MiB FATs.
  EXPECT_LT(bytesRead, 32u * 1024);
}

// Without a visible FAT partition that holds a file system, the first hidden
// one in table order, primaries before logical partitions.
TEST_F(ImageDriveTest, WithoutAVisibleFatPartitionTheFirstHiddenOneIsUsed) {
  struct Case {
    const char* name;
    std::string script;                    // sfdisk's partitions
    std::vector<std::uint64_t> formatted;  // the starts of the volumes made, each named P<n>
    std::vector<std::string> names;        // the default volume's root
  };
  const std::string unformattedVisible = "start=2048, size=8192, type=6\n";
  // Each volume holds one file named after its partition number, so the root tells which one was
  // chosen. The Linux partition is formatted as FAT too, and must still be passed over for its
  // type. In the FAT12 and FAT32 case the later partition is formatted first, so the result can
  // only come from table order.
  const Case cases[] = {
      {"hidden FAT16 only", "start=2048, size=8192, type=16\n", {2048}, {"P1"}},
      {"a Linux partition, then hidden FAT32 (LBA) and hidden FAT16",
       "start=2048, size=8192, type=83\nstart=10240, size=8192, type=1c\n"
       "start=18432, size=8192, type=16\n",
       {2048, 10240, 18432},
       {"P2"}},
      {"a visible FAT type without a file system, then hidden FAT16 (LBA)",
       unformattedVisible + "start=10240, size=8192, type=1e\n",
       {10240},
       {"P2"}},
      {"hidden FAT12 before hidden FAT32",
       "start=2048, size=8192, type=11\nstart=10240, size=8192, type=1b\n",
       {10240, 2048},
       {"P1"}},
      {"a hidden logical partition",
       "start=2048, size=20480, type=5\nstart=4096, size=8192, type=14\n",
       {4096},
       {"P5"}},
      {"a visible FAT partition wins over an earlier hidden one",
       "start=2048, size=8192, type=16\nstart=10240, size=8192, type=e\n",
       {2048, 10240},
       {"P2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = file("hidden.img");
    ASSERT_EQ(kelmora::testing::makePartitionedImage(image, 16, c.script), "");
    // The numbers come from the table itself, so a logical partition gets its real one, 5. The
    // source is local to the lambda and is gone before the partitions are formatted.
    auto partitions = [&] {
      ByteSourceOpening opened = openFileByteSource(image);
      return readPartitionTable(*opened.source).value_or(std::vector<Partition>{});
    }();
    for (const std::uint64_t start : c.formatted) {
      const auto found = std::find_if(partitions.begin(), partitions.end(),
                                      [&](const Partition& p) { return p.firstSector == start; });
      ASSERT_NE(found, partitions.end());
      const std::string name = "P" + std::to_string(found->number);
      // Every volume is made as FAT12 of 4096 KiB, the full 8192 sectors, whatever its partition
      // type says: the type decides only whether and when a partition is considered, and the probe
      // reads the real layout.
      ASSERT_EQ(kelmora::testing::formatPartition(image, start, {12, 4096, "", {}},
                                                  {{name, 1, {}, 0x20}}),
                "");
    }
    auto drive = open(image);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(names(listing(*drive, {})), c.names);
  }
}

}  // namespace
}  // namespace kelmora::platform
