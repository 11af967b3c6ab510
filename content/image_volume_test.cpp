// SPDX-License-Identifier: GPL-3.0-or-later
// Image volumes made by the real tools: the facts, the sectors, each FAT
// partition, file bytes against what mtools reads, the same volume in each
// container, broken chains.
#include "content/image_volume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/digest.h"
#include "content/volume.h"
#include "testing/container_fixture.h"
#include "testing/content_fixture.h"
#include "testing/fat_image_fixture.h"
#include "testing/floppy_archive_fixture.h"
#include "testing/heap_peak.h"
#include "testing/image_bytes.h"
#include "testing/temp_tree.h"

namespace kelmora::content {
namespace {

using testing::ImageFile;
using testing::VolumeOptions;

using testing::mcopyDigest;
using testing::rootEntryOffset;
using testing::setFat12;

// Builds FAT images in a temporary tree, opens them with openVolumes and compares the facts,
// sectors and file bytes with what was put in and with what mtools reads. digestOf reduces a file
// to its SHA-256 so that it can stand beside mcopyDigest of the same image; a failed open or read
// gives words in place of a digest, so the mismatch names its cause. Tests that need a damaged
// image make a good one first, patch its bytes, write it back and only then open it, since the
// volume reads its facts when it is constructed.
std::string digestOf(Volume& volume, const std::vector<std::string>& path,
                     const std::string& name) {
  std::unique_ptr<Stream> stream = volume.openFile(path, name);
  if (!stream) return "no such file";
  return streamDigestHex(DigestKind::Sha256, *stream).value_or("unreadable");
}

// GoogleTest constructs a new fixture for each test, so each has its own temporary tree and file
// names cannot clash between tests.
class ImageVolumeTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return temp_.path(name); }

  // The container test files on a 1.44 MB floppy labelled KELMORA.
  std::string floppy(const std::string& name = "floppy.img") const {
    const std::string image = file(name);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used in a
    // function that returns a string. The helper's result is an error text, empty on success.
    EXPECT_EQ(testing::makeFloppyImage(image, testing::containerTestFiles(), "KELMORA"), "");
    return image;
  }

  testing::TempTree temp_;
};

TEST_F(ImageVolumeTest, FactsOfEachFatTypeFromTheBootSectorAndRoot) {
  struct Case {
    const char* name;
    VolumeOptions options;
    const char* fatType;
    const char* label;
  };
  // The options are the FAT width, the size in KiB, the label and further formatting arguments.
  // The number of clusters decides the FAT type: 16 MiB at 4 sectors a cluster gives about 8,000,
  // within FAT16's range, and 40 MiB at one sector a cluster gives about 80,000, above the 65,525
  // where FAT32 begins.
  const Case cases[] = {
      {"Fat12Floppy", {12, 1440, "KELMORA", {}}, "FAT12", "KELMORA"},
      {"Fat16", {16, 16 * 1024, "SIXTEEN", {"-s", "4"}}, "FAT16", "SIXTEEN"},
      {"Fat32", {32, 40 * 1024, "THIRTYTWO", {"-s", "1"}}, "FAT32", "THIRTYTWO"},
      {"NoLabel", {12, 1440, "", {}}, "FAT12", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = file(std::string(c.name) + ".img");
    ASSERT_EQ(testing::makeVolumeImage(image, c.options, testing::containerTestFiles()), "");
    VolumesOpening opening = openVolumes(image);
    ASSERT_EQ(opening.error, "");
    ASSERT_EQ(opening.volumes.size(), 1u);
    Volume& volume = *opening.volumes[0];
    EXPECT_EQ(opening.container, "raw");
    EXPECT_EQ(volume.facts().container, "raw");
    // The volume fills the whole disk, so there is no partition number, no suffix on the setting,
    // no partition table, and the first sector is 0.
    EXPECT_EQ(volume.facts().partition, std::nullopt);
    EXPECT_EQ(volume.facts().fatType, c.fatType);
    EXPECT_EQ(volume.facts().oemName, "mkfs.fat");
    // The unlabelled case expects an empty string: the `NO NAME` that formatting leaves in the
    // boot sector must not be shown as a label.
    EXPECT_EQ(volume.facts().label, c.label);
    EXPECT_EQ(volume.facts().serial, "1234-5678");
    EXPECT_EQ(volume.driveSetting(), image);
    EXPECT_EQ(volume.volumeFirstSector(), 0u);
    EXPECT_EQ(volume.partitions(), std::nullopt);
    EXPECT_EQ(digestOf(volume, {}, "COMMAND.COM"), mcopyDigest(image, "COMMAND.COM"));
    EXPECT_EQ(digestOf(volume, {"DOS"}, "FORMAT.COM"), mcopyDigest(image, "DOS/FORMAT.COM"));
  }
}

TEST_F(ImageVolumeTest, TheRootsLabelComesBeforeTheBootSectors) {
  const std::string image = floppy();
  std::vector<std::uint8_t> bytes = testing::fileBytes(image);
  // The name field is 11 bytes, filled up with spaces. An offset of 0 means not found, which
  // cannot be confused with a real entry because the boot sector is there.
  const std::size_t label = rootEntryOffset(bytes, "KELMORA    ");
  ASSERT_NE(label, 0u);
  // Byte 11 of a directory entry holds its attributes, and 0x08 marks a volume label. This makes
  // sure that the patch hits the label and not a file of the same name.
  ASSERT_EQ(bytes[label + 11], 0x08);

  // Only the root's copy changes. The boot sector still says KELMORA, so the label reported tells
  // which of the two was used.
  std::copy_n("ROOTSIDE   ", 11, bytes.begin() + static_cast<long>(label));
  testing::writeBytes(image, bytes);
  EXPECT_EQ(openVolumes(image).volumes.at(0)->facts().label, "ROOTSIDE");

  bytes[label] = 0xE5;  // deleted: the boot sector's label is all there is
  testing::writeBytes(image, bytes);
  EXPECT_EQ(openVolumes(image).volumes.at(0)->facts().label, "KELMORA");
}

TEST_F(ImageVolumeTest, TheSameVolumeInEachContainerGivesTheSameFactsAndBytes) {
  const std::string raw = floppy();
  // Each of these tools makes one of the containers below. GTEST_SKIP returns from the test, so a
  // single missing tool skips all the cases.
  for (const char* tool : {"qemu-img", "zip", "dsktrans"}) {
    if (!testing::haveTool(tool)) GTEST_SKIP() << "no " << tool;
  }
  // `vpc` is qemu-img's name for the VHD format.
  ASSERT_EQ(
      testing::runTool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", raw, file("floppy.vhd")}),
      "");
  // Run inside the temporary tree so that the archives can name their members without a directory.
  ASSERT_EQ(testing::runShell(temp_.root(), "zip -q floppy.zip floppy.img"), "");
  ASSERT_EQ(testing::runShell(temp_.root(), "zip -q vhd.zip floppy.vhd"), "");
  ASSERT_EQ(testing::runShell(temp_.root(), "tar czf floppy.tgz floppy.img"), "");
  ASSERT_EQ(testing::archiveFloppy(raw, "imd", file("floppy.imd")), "");
  struct Case {
    const char* name;
    std::string path;
    const char* container;
    bool exactSize;  // a VHD's disk is rounded up to its geometry
  };
  // A nested container is named from the inside out: the disk's own format first, then what it was
  // packed in.
  const Case cases[] = {{"Raw", raw, "raw", true},
                        {"Vhd", file("floppy.vhd"), "VHD", false},
                        {"Zip", file("floppy.zip"), "zip", true},
                        {"VhdInZip", file("vhd.zip"), "VHD in zip", false},
                        {"TarInGzip", file("floppy.tgz"), "tar in gzip", true},
                        {"ImageDisk", file("floppy.imd"), "ImageDisk", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumesOpening opening = openVolumes(c.path);
    ASSERT_EQ(opening.error, "");
    ASSERT_EQ(opening.volumes.size(), 1u);
    Volume& volume = *opening.volumes[0];
    EXPECT_EQ(volume.facts().container, c.container);
    EXPECT_EQ(volume.facts().fatType, "FAT12");
    EXPECT_EQ(volume.facts().oemName, "mkfs.fat");
    EXPECT_EQ(volume.facts().label, "KELMORA");
    EXPECT_EQ(volume.facts().serial, "1234-5678");
    // The setting stays the path that was opened, even when the disk lies inside an archive.
    EXPECT_EQ(volume.driveSetting(), c.path);
    if (c.exactSize) {
      // 1440 KiB is 1,474,560 bytes, which is 2880 sectors of 512.
      EXPECT_EQ(volume.diskSectorCount(), 2880u);
    } else {
      EXPECT_GE(volume.diskSectorCount(), 2880u);
    }
    // The expected digests come from the raw image in every case, so a container that altered a
    // byte of these files would show.
    for (const char* name : {"IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM"}) {
      EXPECT_EQ(digestOf(volume, {}, name), mcopyDigest(raw, name)) << name;
    }
    const auto root = volume.rootEntries();
    ASSERT_TRUE(root.has_value());
    // IBMBIO.COM, IBMDOS.COM, COMMAND.COM and the DOS directory make four, so the label's entry is
    // not in the list.
    EXPECT_EQ(root->size(), 4u);
    const auto bootSector = volume.readDiskSector(0);
    ASSERT_TRUE(bootSector.has_value());
    const std::vector<std::uint8_t> rawBytes = testing::fileBytes(raw);
    // Compares as many bytes as the sector holds, that is the first 512 of the raw image.
    EXPECT_TRUE(std::equal(bootSector->begin(), bootSector->end(), rawBytes.begin()));
    // Sectors count from 0, so the count itself is the first number past the end.
    EXPECT_EQ(volume.readDiskSector(volume.diskSectorCount()), std::nullopt);
  }
}

TEST_F(ImageVolumeTest, APartitionedDiskListsEachFatPartition) {
  const std::string image = file("disk.img");
  // Starts and sizes are in sectors. Types 1 and 6 are FAT12 and FAT16, and 83 is Linux. The third
  // partition gives no size and takes the rest: 12 MiB is 24576 sectors, less 8192 leaves 16384,
  // which are the 8192 KiB it is formatted with below.
  ASSERT_EQ(testing::makePartitionedImage(image, 12,
                                          "start=2048, size=4096, type=1\n"
                                          "start=6144, size=2048, type=83\n"
                                          "start=8192, type=6\n"),
            "");
  ASSERT_EQ(
      testing::formatPartition(image, 2048, {12, 2048, "FIRST", {}}, testing::containerTestFiles()),
      "");
  // This COMMAND.COM has 40000 bytes, unlike the one in the first partition, so reading from the
  // wrong partition would give another digest.
  ASSERT_EQ(testing::formatPartition(image, 8192, {16, 8192, "THIRD", {"-s", "1"}},
                                     {{"COMMAND.COM", 40000, {}, 0x20}}),
            "");
  VolumesOpening opening = openVolumes(image);
  ASSERT_EQ(opening.error, "");
  ASSERT_EQ(opening.volumes.size(), 2u);
  EXPECT_EQ(opening.checked, 0u);  // the check's drive takes the first FAT partition
  struct Expected {
    int partition;
    const char* fatType;
    const char* label;
    std::uint64_t firstSector;
  };
  // The Linux partition is left out, but the numbers are still places in the table: the second
  // volume is partition 3, not 2.
  const Expected expected[] = {{1, "FAT12", "FIRST", 2048}, {3, "FAT16", "THIRD", 8192}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].partition);
    Volume& volume = *opening.volumes[i];
    EXPECT_EQ(volume.facts().partition, expected[i].partition);
    EXPECT_EQ(volume.facts().fatType, expected[i].fatType);
    EXPECT_EQ(volume.facts().label, expected[i].label);
    EXPECT_EQ(volume.volumeFirstSector(), expected[i].firstSector);
    EXPECT_EQ(volume.driveSetting(), image + "@" + std::to_string(expected[i].partition));
    ASSERT_TRUE(volume.partitions().has_value());
    // The table is the whole disk's, so each volume shows all three partitions, the Linux one
    // included.
    EXPECT_EQ(volume.partitions()->size(), 3u);
    // mtools takes the byte offset of a file system after `@@`: sector 2048 is byte 1048576 and
    // sector 8192 is byte 4194304.
    EXPECT_EQ(
        digestOf(volume, {}, "COMMAND.COM"),
        mcopyDigest(image + "@@" + std::to_string(expected[i].firstSector * 512), "COMMAND.COM"));
  }
  // Sector numbers count from the disk's start: sector 0 is the MBR.
  const auto mbr = opening.volumes[1]->readDiskSector(0);
  ASSERT_TRUE(mbr.has_value());
  const std::vector<std::uint8_t> bytes = testing::fileBytes(image);
  EXPECT_TRUE(std::equal(mbr->begin(), mbr->end(), bytes.begin()));
  // One MiB is 2048 sectors, so this is the 12 MiB of the whole disk and not the size of the
  // partition.
  EXPECT_EQ(opening.volumes[1]->diskSectorCount(), 12u * 2048);

  VolumesOpening third = openVolumes(image + "@3");
  ASSERT_EQ(third.volumes.size(), 1u);
  // `checked` is an index into the volumes returned, not a partition number, so it is 0 when
  // partition 3 is the only one opened.
  EXPECT_EQ(third.checked, 0u);
  EXPECT_EQ(third.volumes[0]->facts().partition, 3);
  EXPECT_EQ(third.volumes[0]->driveSetting(), image + "@3");

  VolumesOpening second = openVolumes(image + "@2");
  EXPECT_TRUE(second.volumes.empty());
  EXPECT_EQ(second.error, "partition 2 of " + image + " holds no FAT file system");
  // A sound partition without FAT is an error but not damage; the two are reported apart.
  EXPECT_FALSE(second.damaged);
}

TEST_F(ImageVolumeTest, TheCheckedVolumeIsTheOneTheChecksDriveTakes) {
  // A FAT file system in a Linux partition is listed, but the check's drive
  // takes the first partition of a FAT type.
  const std::string image = file("mixed.img");
  // The Linux type comes first on purpose: with the order reversed, the first volume listed and
  // the first of a FAT type would be the same, and the test could not tell them apart.
  ASSERT_EQ(testing::makePartitionedImage(image, 8,
                                          "start=2048, size=4096, type=83\n"
                                          "start=6144, type=1\n"),
            "");
  ASSERT_EQ(testing::formatPartition(image, 2048, {12, 2048, "LINUXTYPE", {}}, {}), "");
  ASSERT_EQ(testing::formatPartition(image, 6144, {12, 2048, "FATTYPE", {}}, {}), "");
  VolumesOpening opening = openVolumes(image);
  ASSERT_EQ(opening.volumes.size(), 2u);
  // Index 1 is the second partition, whose type is 1. The assertion also shows that both file
  // systems were listed, whatever type the table gives them.
  ASSERT_EQ(opening.checked, 1u);
  EXPECT_EQ(opening.volumes[1]->facts().label, "FATTYPE");
  EXPECT_EQ(opening.volumes[0]->driveSetting(), image + "@1");
}

TEST_F(ImageVolumeTest, PathsWithoutAReadableDiskSayWhy) {
  // 4096 bytes are eight sectors, so the file is long enough to hold a boot sector and is refused
  // for its content.
  const std::string text = temp_.file("notes.txt", std::string(4096, 'x'));
  VolumesOpening notDisk = openVolumes(text);
  EXPECT_TRUE(notDisk.volumes.empty());
  EXPECT_EQ(notDisk.error, text + " is not a FAT disk image");
  EXPECT_FALSE(notDisk.damaged);

  VolumesOpening missing = openVolumes(file("absent.img"));
  EXPECT_EQ(missing.error, file("absent.img") + " does not exist");
  EXPECT_FALSE(missing.damaged);

  // Placed after the cases that need no tool, so those have already been checked when the rest is
  // skipped.
  if (!testing::haveTool("qemu-img")) GTEST_SKIP() << "no qemu-img";
  const std::string raw = floppy();
  const std::string vhd = file("floppy.vhd");
  ASSERT_EQ(testing::runTool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", raw, vhd}), "");
  std::vector<std::uint8_t> bytes = testing::fileBytes(vhd);
  // A VHD ends in a 512-byte footer, and byte 64 of it begins the checksum. The exclusive or with
  // 0xFF changes the byte whatever its value was.
  bytes[bytes.size() - 512 + 64] ^= 0xFF;  // the footer no longer matches its copy
  testing::writeBytes(vhd, bytes);
  VolumesOpening damaged = openVolumes(vhd);
  EXPECT_TRUE(damaged.volumes.empty());
  // Unlike the text file and the missing path above, the format was recognised here and then found
  // faulty, so the container is named and `damaged` is set.
  EXPECT_TRUE(damaged.damaged);
  EXPECT_EQ(damaged.container, "VHD");
  EXPECT_NE(damaged.error.find("VHD"), std::string::npos) << damaged.error;
}

TEST_F(ImageVolumeTest, ABrokenChainIsAnUnreadableStream) {
  struct Case {
    const char* name;
    // Changes the image given COMMAND.COM's first and last cluster and its
    // directory entry's offset.
    void (*patch)(std::vector<std::uint8_t>& image, std::uint32_t first, std::uint32_t last,
                  std::size_t entry);
  };
  // In a FAT12 table 0 is a free cluster, 0xFF7 a bad one and 0xFFF the end of a chain. Ending at
  // first + 3 leaves 4 clusters, 2048 bytes of the 25307. In the looping case the chain is long
  // enough for the whole size, and only the link after the last cluster is wrong, so the end mark
  // has to be checked too.
  const Case cases[] = {
      {"FreeClusterInTheChain", [](auto& image, std::uint32_t first, std::uint32_t,
                                   std::size_t) { setFat12(image, first + 3, 0); }},
      {"BadClusterInTheChain", [](auto& image, std::uint32_t first, std::uint32_t,
                                  std::size_t) { setFat12(image, first + 3, 0xFF7); }},
      {"ChainEndsBeforeTheSize", [](auto& image, std::uint32_t first, std::uint32_t,
                                    std::size_t) { setFat12(image, first + 3, 0xFFF); }},
      {"ChainLoopsBack", [](auto& image, std::uint32_t first, std::uint32_t last,
                            std::size_t) { setFat12(image, last, first); }},
      {"FirstClusterPastTheDataArea",
       [](auto& image, std::uint32_t, std::uint32_t, std::size_t entry) {
         // Bytes 26 and 27 of the entry hold the first cluster. 0xFF0 is 4080, more than the 2880
         // sectors of the whole floppy.
         testing::putLittle(image, entry + 26, 0xFF0, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = floppy(std::string(c.name) + ".img");
    std::vector<std::uint8_t> bytes = testing::fileBytes(image);
    const std::size_t entry = rootEntryOffset(bytes, "COMMAND COM");
    ASSERT_NE(entry, 0u);
    const std::uint32_t first =
        static_cast<std::uint32_t>(bytes[entry + 26] | bytes[entry + 27] << 8);
    // 25307 bytes need 50 clusters of 512, so the last one is first + 49.
    const std::uint32_t last = first + (25307 + 511) / 512 - 1;  // mcopy writes it in one run
    c.patch(bytes, first, last, entry);
    testing::writeBytes(image, bytes);
    VolumesOpening opening = openVolumes(image);
    ASSERT_EQ(opening.volumes.size(), 1u);
    std::unique_ptr<Stream> stream = opening.volumes[0]->openFile({}, "COMMAND.COM");
    // Opening still succeeds and the size comes from the directory entry; the broken chain shows
    // only when the bytes are read, as a missing digest and not as one of a shortened file.
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size(), 25307u);
    EXPECT_EQ(streamDigestHex(DigestKind::Sha256, *stream), std::nullopt);
    // The other files keep their chains.
    EXPECT_EQ(digestOf(*opening.volumes[0], {}, "IBMDOS.COM"), mcopyDigest(image, "IBMDOS.COM"));
  }
}

TEST_F(ImageVolumeTest, AFileIsStreamedWithoutBeingHeldWhole) {
  const std::string image = file("fat32.img");
  // The directory is listed before the file inside it; attribute 0x10 marks a directory and 0x20
  // an ordinary file.
  ASSERT_EQ(
      testing::makeVolumeImage(image, {32, 40 * 1024, "BIG", {"-s", "1"}},
                               {{"DATA", 0, {}, 0x10}, {"DATA/LARGE.BIN", 6u << 20, {}, 0x20}}),
      "");
  VolumesOpening opening = openVolumes(image);
  ASSERT_EQ(opening.volumes.size(), 1u);
  // Asked for in lower case although it is stored as LARGE.BIN: names match without regard to
  // case.
  std::unique_ptr<Stream> stream = opening.volumes[0]->openFile({"DATA"}, "large.bin");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->size(), 6u << 20);
  // Started after the stream is open, so that the figure is about reading. The file has 6 MiB and
  // the limit is 512 KiB, a twelfth of it, so holding the file whole would fail.
  const testing::HeapPeak peak;
  const std::optional<std::string> digest = streamDigestHex(DigestKind::Sha256, *stream);
  EXPECT_LT(peak.bytes(), 512u * 1024);
  EXPECT_EQ(digest, mcopyDigest(image, "DATA/LARGE.BIN"));
  EXPECT_EQ(opening.volumes[0]->openFile({"DATA"}, "ABSENT.BIN"), nullptr);
  EXPECT_EQ(opening.volumes[0]->openFile({}, "DATA"), nullptr);  // a directory is no file
}

TEST_F(ImageVolumeTest, SizesAtAndAroundClusterEndsReadWhole) {
  // Two sectors a cluster: the chain's end is checked where the size ends.
  const std::uint32_t sizes[] = {0, 1, 1023, 1024, 1025, 2048, 3000};
  // With clusters of 1024 bytes, sizes 1, 1023 and 1024 take one cluster, 1025 and 2048 take two,
  // 3000 takes three and 0 takes none. Each name carries its size, as in F1024.
  std::vector<ImageFile> files;
  for (const std::uint32_t size : sizes)
    files.push_back({"F" + std::to_string(size), size, {}, 0x20});
  const std::string image = file("sizes.img");
  ASSERT_EQ(testing::makeVolumeImage(image, {12, 1440, "", {"-s", "2"}}, files), "");
  VolumesOpening opening = openVolumes(image);
  ASSERT_EQ(opening.volumes.size(), 1u);
  for (const std::uint32_t size : sizes) {
    const std::string name = "F" + std::to_string(size);
    SCOPED_TRACE(name);
    EXPECT_EQ(digestOf(*opening.volumes[0], {}, name), mcopyDigest(image, name));
  }
}

TEST_F(ImageVolumeTest, EveryFileIsVisitedOnceInDirectoryOrder) {
  const std::string image = file("tree.img");
  // DOS/SUB lies between two files of DOS, and BROKEN stands before LAST.TXT, so the order of the
  // visits shows both when a subdirectory is entered and whether the walk goes on after a failure.
  ASSERT_EQ(testing::makeFloppyImage(image, {{"COMMAND.COM", 3000, {}, 0x20},
                                             {"DOS", 0, {}, 0x10},
                                             {"DOS/FORMAT.COM", 1200, {}, 0x20},
                                             {"DOS/SUB", 0, {}, 0x10},
                                             {"DOS/SUB/DEEP.TXT", 10, {}, 0x20},
                                             {"DOS/SYS.COM", 700, {}, 0x21},
                                             {"BROKEN", 0, {}, 0x10},
                                             {"LAST.TXT", 0, {}, 0x20}}),
            "");
  std::vector<std::uint8_t> bytes = testing::fileBytes(image);
  const std::size_t broken = rootEntryOffset(bytes, "BROKEN     ");
  ASSERT_NE(broken, 0u);
  testing::putLittle(bytes, broken + 26, 0xFF0, 2);  // past the data area: cannot be listed
  testing::writeBytes(image, bytes);

  VolumesOpening opening = openVolumes(image);
  ASSERT_EQ(opening.volumes.size(), 1u);
  std::vector<std::string> visited;
  std::vector<std::string> unreadable;
  opening.volumes[0]->forEachFile(
      [&](const std::string& path, const platform::DirectoryEntry& entry, Stream& content) {
        // The stream handed over must belong to the entry handed over with it, so its size is
        // compared before its bytes.
        EXPECT_EQ(content.size(), entry.size) << path;
        std::string forMcopy = path;
        // Visited paths are joined with backslashes as in DOS, while mcopy is given forward
        // slashes.
        std::replace(forMcopy.begin(), forMcopy.end(), '\\', '/');
        EXPECT_EQ(streamDigestHex(DigestKind::Sha256, content), mcopyDigest(image, forMcopy))
            << path;
        visited.push_back(path);
      },
      [&](const std::string& path) { unreadable.push_back(path); });
  // A directory's files come at the place of its own entry, so DEEP.TXT precedes SYS.COM.
  // Directories are not visited themselves, and the empty LAST.TXT is.
  EXPECT_EQ(visited, (std::vector<std::string>{"COMMAND.COM", "DOS\\FORMAT.COM",
                                               "DOS\\SUB\\DEEP.TXT", "DOS\\SYS.COM", "LAST.TXT"}));
  // The directory that cannot be listed is reported once by its path and does not end the walk.
  EXPECT_EQ(unreadable, std::vector<std::string>{"BROKEN"});
}

TEST_F(ImageVolumeTest, ADirectoryThatLeadsBackIsWalkedOnce) {
  // The root holds an entry "A" marked as a directory whose cluster is 0:
  // the root itself, again.
  const std::string image = file("loop.img");
  ASSERT_EQ(testing::makeSelfNamingRootImage(image, {{"COMMAND.COM", 100, {}, 0x20}}), "");
  VolumesOpening opening = openVolumes(image);
  ASSERT_EQ(opening.volumes.size(), 1u);
  std::size_t commands = 0;
  std::size_t files = 0;
  opening.volumes[0]->forEachFile(
      [&](const std::string& path, const platform::DirectoryEntry&, Stream&) {
        ++files;
        // Searches within the path, so a second visit by way of `A` would be counted as well.
        if (path.find("COMMAND.COM") != std::string::npos) ++commands;
      },
      [](const std::string&) {});
  // Entering the root again through `A` would find COMMAND.COM a second time.
  EXPECT_EQ(commands, 1u);
  // The root has 65520 entries, so 65519 files are expected once the directory entry is taken off.
  EXPECT_EQ(files, 65520u - 1);  // every entry but "A"
}

}  // namespace
}  // namespace kelmora::content
