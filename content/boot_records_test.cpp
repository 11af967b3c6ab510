// SPDX-License-Identifier: GPL-3.0-or-later
// The boot-record analysis on disks made by the real tools (mkfs.fat, sfdisk,
// dd, truncate) and then changed as a boot-sector infection leaves them.
#include "content/boot_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "testing/failing_byte_source.h"
#include "testing/fat_image_fixture.h"
#include "testing/image_bytes.h"
#include "testing/memory_volume.h"
#include "testing/pattern_byte_source.h"
#include "testing/temp_tree.h"

namespace kelmora::content {

// The vector comparisons in the tests find this by argument-dependent lookup in the namespace of
// BootFinding. That lookup does not reach into the unnamed namespace below, so the operator has to
// stand outside it. All four fields take part, so a change of one word in a finding's text fails a
// test.
bool operator==(const BootFinding& a, const BootFinding& b) {
  return a.kind == b.kind && a.object == b.object && a.text == b.text && a.sector == b.sector;
}

// GoogleTest finds this hook by the same lookup and prints a failed comparison with it. A finding
// without a sector shows "none", which keeps it apart from sector 0.
void PrintTo(const BootFinding& f, std::ostream* out) {
  *out << "{" << f.kind << ", " << f.object << ", \"" << f.text << "\", "
       << (f.sector ? std::to_string(*f.sector) : "none") << "}";
}

namespace {

using testing::runTool;

// Takes the bytes by value so that a caller done with its image can move it in.
std::shared_ptr<platform::ByteSource> inMemory(std::vector<std::uint8_t> bytes) {
  return std::make_shared<platform::MemoryByteSource>(std::move(bytes));
}

// dd with 512-byte blocks onto an image, in place.
std::string copySectors(const std::string& from, const std::string& to, std::uint64_t skip,
                        std::uint64_t seek, std::uint64_t count) {
  // skip and seek count 512-byte blocks here, so they are plain sector numbers. Without
  // conv=notrunc dd would cut the image off at the seek position, which would lose the rest of the
  // disk and, where from and to are the same image, possibly the source too. The result is the
  // tool's error text, empty on success.
  return runTool({"dd", "if=" + from, "of=" + to, "bs=512", "skip=" + std::to_string(skip),
                  "seek=" + std::to_string(seek), "count=" + std::to_string(count), "conv=notrunc",
                  "status=none"});
}

// dd of `count` bytes of a fixed non-zero pattern over the image at byte `seek`:
// new code where a boot record's code was.
std::string overwriteBytes(const std::string& image, std::uint64_t seek, std::uint64_t count) {
  const std::string pattern = image + ".code";
  {
    // The inner block closes the stream, which flushes it, before dd opens the file. Otherwise dd
    // could find fewer bytes than it is told to copy.
    std::ofstream out(pattern, std::ios::binary);
    // The values run from 0x90 to 0x96, so zero-filled space changes as well.
    for (std::uint64_t i = 0; i < count; ++i) out.put(static_cast<char>(0x90 + i % 7));
  }
  // With bs=1 both seek and count are bytes, so the write can begin and end inside a sector.
  return runTool({"dd", "if=" + pattern, "of=" + image, "bs=1", "seek=" + std::to_string(seek),
                  "count=" + std::to_string(count), "conv=notrunc", "status=none"});
}

// The boot sector kept at `sector`, then the boot sector's code (after the
// extended parameter block, before the signature) overwritten.
std::string moveBootSector(const std::string& image, std::uint64_t sector) {
  // The copy must come first: it keeps the old code, and only then does sector 0 get new code. In
  // the other order both sectors would be equal and the finding would say "the same bytes".
  if (std::string error = copySectors(image, image, 0, sector, 1); !error.empty()) return error;
  // 510 - 0x3E is 448 bytes, from byte 62 to byte 509. The signature in bytes 510 and 511 stays,
  // so sector 0 still passes the signature check.
  return overwriteBytes(image, 0x3E, 510 - 0x3E);
}

// fatBits is left at the fixture's default. The FAT12 case patches this image with 12-bit entries
// and so depends on a floppy of this size getting them.
std::string floppy(const std::string& image, std::uint64_t sizeKiB) {
  testing::VolumeOptions options;
  options.sizeKiB = sizeKiB;
  return testing::makeVolumeImage(image, options, {{"COMMAND.COM", 1000, {}, 0x20}});
}

// 33792 KiB are 67584 sectors. With one sector per cluster, and 1072 sectors taken by the reserved
// area and the FATs, 66512 clusters remain, above the 65525 that FAT32 needs. A smaller image or
// larger clusters would fall below that.
std::string fat32(const std::string& image) {
  testing::VolumeOptions options;
  options.fatBits = 32;
  options.sizeKiB = 33792;
  options.extraArguments = {"-s", "1"};
  return testing::makeVolumeImage(image, options, {});
}

// An 8 MiB disk with one FAT16 partition from sector 2048 (`sectors` long),
// formatted over 14336 sectors with the mkfs.fat options given.
std::string hardDisk(const std::string& image, const std::string& sectors,
                     std::vector<std::string> mkfs = {}) {
  // 8 MiB are 16384 sectors, so 14336 is the longest partition that fits after sector 2048.
  if (std::string error =
          testing::makePartitionedImage(image, 8, "start=2048, size=" + sectors + ", type=6\n");
      !error.empty()) {
    return error;
  }
  testing::VolumeOptions options;
  options.fatBits = 16;
  // 7168 KiB are 14336 sectors, whatever length the partition was given. A caller passing "8192"
  // thereby gets a parameter block that claims more than its partition holds.
  options.sizeKiB = 7168;
  // One sector per cluster keeps the cluster count in the FAT16 range and makes cluster numbers
  // easy to turn into sectors: cluster 2 lies at disk sector 2193, so cluster 100 lies at 2193 +
  // 98 = 2291.
  options.extraArguments = {"-s", "1"};
  options.extraArguments.insert(options.extraArguments.end(), mkfs.begin(), mkfs.end());
  return testing::formatPartition(image, 2048, options, {{"COMMAND.COM", 1000, {}, 0x20}});
}

// Sets FAT entry `cluster` to `value` in every FAT copy, as a patched FAT
// would have it.
void markCluster(std::vector<std::uint8_t>& disk, std::uint64_t volumeFirst, int bits,
                 std::uint32_t cluster, std::uint32_t value) {
  // Every offset below is relative to the volume's boot sector, whose fields are little-endian.
  // The function trusts them, so the image must already be formatted.
  const std::uint64_t base = volumeFirst * 512;
  const std::uint32_t reserved = disk[base + 14] | disk[base + 15] << 8;
  std::uint32_t fatSectors = disk[base + 22] | disk[base + 23] << 8;
  // FAT32 leaves the 16-bit count of sectors per FAT at zero and keeps a 32-bit one at byte 36.
  if (fatSectors == 0) {
    fatSectors = static_cast<std::uint32_t>(disk[base + 36] | disk[base + 37] << 8 |
                                            disk[base + 38] << 16 | disk[base + 39] << 24);
  }
  // Byte 16 holds the number of FATs. Changing each of them keeps the copies equal, so the result
  // does not depend on which one is read.
  for (std::uint32_t copy = 0; copy < disk[base + 16]; ++copy) {
    const std::uint64_t fat = base + (reserved + copy * fatSectors) * 512ULL;
    if (bits == 12) {
      // A 12-bit entry takes one and a half bytes. Cluster 10 starts at byte 15 and cluster 11 at
      // byte 16, so byte 16 belongs to both.
      const std::uint64_t at = fat + cluster * 3 / 2;
      const std::uint32_t pair = disk[at] | disk[at + 1] << 8;
      // An even cluster owns the low 12 bits of the pair, an odd one the high 12. The mask keeps
      // the neighbour's four bits: marking cluster 11 after 10 must not undo the mark on 10.
      const std::uint32_t merged =
          (cluster % 2 == 0) ? (pair & 0xF000) | value : (pair & 0x000F) | value << 4;
      testing::putLittle(disk, at, merged, 2);
    } else {
      // Whole entries of 2 or 4 bytes: cluster 100 of a FAT16 is at byte 200, cluster 7 of a FAT32
      // at byte 28. All 32 bits are written, including the top four, which the FAT32 case sets on
      // purpose.
      testing::putLittle(disk, fat + cluster * (bits / 8), value, bits / 8);
    }
  }
}

// One disk, the change made to it and the exact findings expected. Changes made with tools belong
// in make, changes to the bytes in patch.
struct Case {
  std::string name;
  // Makes the image at the path given.
  std::function<std::string(const std::string&)> make;
  // Empty for an unpartitioned image; otherwise counted from 1, as in the findings' text.
  std::optional<int> partition;
  // Changes the bytes read before the analysis (a patched FAT).
  std::function<void(std::vector<std::uint8_t>&)> patch;
  // Compared in order and field for field; empty means that the disk must raise nothing.
  std::vector<BootFinding> findings;
};

// The middle of a finding's text. A case puts the sector's name before it and the comparison of
// the code after it, and the whole must match word for word.
const std::string kCopyText =
    " holds a boot record with the 55AAh signature and this volume's parameter block; ";
const std::string kMbrText =
    " holds a master boot record with the 55AAh signature and this disk's partition table; ";

// Where a case has neither partition nor patch, the empty braces stand for them in that order,
// before the findings.
std::vector<Case> cases() {
  return {
      {"CleanFloppy", [](const std::string& p) { return floppy(p, 1440); }, {}, {}, {}},
      {"Floppy1440BootSectorKeptInSector20",
       [](const std::string& p) {
         // On this floppy the root directory takes sectors 19 to 32, so sector 20 is inside the
         // searched system area. With 18 sectors a track, 20 is 18 + 2: the second head's third
         // sector.
         std::string error = floppy(p, 1440);
         return error.empty() ? moveBootSector(p, 20) : error;
       },
       {},
       {},
       {{"boot-copy", "sector 20",
         "sector 20 (cylinder 0, head 1, sector 3)" + kCopyText +
             "its code differs from the boot sector's",
         20}}},
      {"Floppy360BootSectorKeptInSector11",
       [](const std::string& p) {
         // A 360 KiB floppy has 9 sectors a track, so sector 11 is 9 + 2 and again falls on head
         // 1, sector 3.
         std::string error = floppy(p, 360);
         return error.empty() ? moveBootSector(p, 11) : error;
       },
       {},
       {},
       {{"boot-copy", "sector 11",
         "sector 11 (cylinder 0, head 1, sector 3)" + kCopyText +
             "its code differs from the boot sector's",
         11}}},
      {"UnchangedCopyInTheLastSector",
       [](const std::string& p) {
         std::string error = floppy(p, 1440);
         // Sector 2879 is the last of 2880 and so within the last 64, which begin at 2816. Only
         // the copy is made and sector 0 keeps its code, hence "the same bytes".
         return error.empty() ? copySectors(p, p, 0, 2879, 1) : error;
       },
       {},
       {},
       {{"boot-copy", "sector 2879",
         "sector 2879 (cylinder 79, head 1, sector 18)" + kCopyText +
             "the same bytes as the boot sector",
         2879}}},
      // The data area between the root and the last 64 sectors is not searched.
      {"CopyInTheDataAreaIsNotSought",
       [](const std::string& p) {
         // Sector 1000 lies past the root directory, which ends at 32, and before sector 2816.
         std::string error = floppy(p, 1440);
         return error.empty() ? moveBootSector(p, 1000) : error;
       },
       {},
       {},
       {}},
      {"HardDiskMasterBootRecordKeptInSector6",
       [](const std::string& p) {
         std::string error = hardDisk(p, "14336");
         // Sector 6 is in track 0, ahead of the partition at 2048. The copy is taken before the
         // code in sector 0 is replaced.
         if (error.empty()) error = copySectors(p, p, 0, 6, 1);
         // 440 bytes stop short of the partition table at byte 446, so sector 0 and the copy still
         // hold the same table, which is what identifies the copy.
         return error.empty() ? overwriteBytes(p, 0, 440) : error;
       },
       1,
       {},
       {{"mbr-copy", "sector 6",
         "sector 6 (cylinder 0, head 0, sector 7)" + kMbrText + "its code differs from sector 0's",
         6}}},
      {"CleanHardDiskRecordingItsHiddenSectors",
       [](const std::string& p) {
         // The recorded value equals the partition's start, so a correct hidden-sector count
         // raises nothing.
         return hardDisk(p, "14336", {"-h", "2048"});
       },
       1,
       {},
       {}},
      {"HiddenSectorsOtherThanThePartitionStart",
       [](const std::string& p) {
         return hardDisk(p, "14336", {"-h", "63"});
       },
       1,
       {},
       {{"boot-bpb", "boot sector",
         "the boot sector's parameter block gives 63 hidden sectors, but partition 1 starts at "
         "sector 2048",
         2048}}},
      {"MoreSectorsThanThePartition",
       [](const std::string& p) { return hardDisk(p, "8192"); },
       1,
       {},
       {{"boot-bpb", "boot sector",
         "the boot sector's parameter block gives 14336 sectors, but partition 1 holds 8192",
         2048}}},
      {"FloppyCutShort",
       [](const std::string& p) {
         std::string error = floppy(p, 1440);
         // 100 sectors are cut from the end. The test also expects no notes, so sectors past the
         // real end must not be reported as unreadable.
         return error.empty() ? runTool({"truncate", "-s", std::to_string(2780 * 512), p}) : error;
       },
       {},
       {},
       {{"boot-bpb", "boot sector",
         "the boot sector's parameter block gives 2880 sectors, but the disk holds 2780", 0}}},
      {"BootSectorWithoutSignature",
       [](const std::string& p) {
         std::string error = floppy(p, 1440);
         // Only bytes 510 and 511 are cleared. The parameter block stays whole, so the missing
         // signature must be the single finding.
         return error.empty() ? runTool({"dd", "if=/dev/zero", "of=" + p, "bs=1", "seek=510",
                                         "count=2", "conv=notrunc", "status=none"})
                              : error;
       },
       {},
       {},
       {{"boot-signature", "boot sector",
         "the boot sector, sector 0 (cylinder 0, head 0, sector 1), ends in 0000h, not the "
         "55AAh signature",
         0}}},
      // Even and odd entries share bytes in a 12-bit FAT.
      {"ThreeBadClustersFat12",
       [](const std::string& p) { return floppy(p, 1440); },
       {},
       [](std::vector<std::uint8_t>& disk) {
         // Clusters 10 and 11 share a byte, and 40 stands apart. The data area begins at sector 33
         // with cluster 2, which puts cluster 10 at 33 + 8 = 41.
         for (std::uint32_t cluster : {10u, 11u, 40u}) markCluster(disk, 0, 12, cluster, 0xFF7);
       },
       {{"bad-clusters", "FAT",
         "the FAT marks 3 clusters bad (FF7h); the first is cluster 10, at sector 41 "
         "(cylinder 1, head 0, sector 6)",
         41}}},
      {"OneBadClusterFat16",
       [](const std::string& p) { return hardDisk(p, "14336"); },
       1,
       [](std::vector<std::uint8_t>& disk) { markCluster(disk, 2048, 16, 100, 0xFFF7); },
       {{"bad-clusters", "FAT",
         "the FAT marks 1 cluster bad (FFF7h); the first is cluster 100, at sector 2291 "
         "(cylinder 35, head 1, sector 20)",
         2291}}},
      // The top four bits of a 32-bit entry are not part of it.
      {"BadClustersFat32",
       fat32,
       {},
       [](std::vector<std::uint8_t>& disk) {
         // One mark has the top four bits set and the other has them clear; both must count.
         // Cluster 2 is at sector 1072 here, so cluster 7 is at 1077.
         markCluster(disk, 0, 32, 7, 0xFFFFFFF7);
         markCluster(disk, 0, 32, 9, 0x0FFFFFF7);
       },
       {{"bad-clusters", "FAT",
         "the FAT marks 2 clusters bad (0FFFFFF7h); the first is cluster 7, at sector 1077 "
         "(cylinder 4, head 1, sector 22)",
         1077}}},
      {"Fat32BackupBootSectorIsNoFinding", fat32, {}, {}, {}},
      {"Fat32BootSectorKeptInTheReservedSectors",
       [](const std::string& p) {
         std::string error = fat32(p);
         // Sector 12 is one of the 32 reserved sectors but not the backup's place. The backup
         // keeps the old code while sector 0 changes, yet only sector 12 may be reported.
         return error.empty() ? moveBootSector(p, 12) : error;
       },
       {},
       {},
       {{"boot-copy", "sector 12",
         "sector 12 (cylinder 0, head 0, sector 13)" + kCopyText +
             "its code differs from the boot sector's",
         12}}},
  };
}

// The ASSERT lines leave the whole test, so a disk that cannot be made or opened also stops the
// cases after it.
TEST(BootRecords, FindsWhatWasDoneToTheDisk) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const testing::TempTree work;
    const std::string image = work.path("disk.img");
    // make returns the failing tool's message, so comparing with the empty string shows that
    // message in the test output.
    ASSERT_EQ(c.make(image), "");
    std::vector<std::uint8_t> bytes = testing::fileBytes(image);
    // The patch has to come before the bytes are moved into the volume's source below. Most cases
    // have none, and calling an empty std::function would throw.
    if (c.patch) c.patch(bytes);
    auto volume = testing::openMemoryVolume(inMemory(std::move(bytes)), c.partition);
    ASSERT_NE(volume, nullptr);
    const BootRecordAnalysis analysis = analyseBootRecords(*volume);
    EXPECT_EQ(analysis.findings, c.findings);
    // Every disk here is fully readable and within the search limits, so a note would be an error
    // too.
    EXPECT_EQ(analysis.notes, std::vector<std::string>{});
  }
}

TEST(BootRecordsNotes, ADirectoryDriveHasNoBootRecords) {
  const testing::TempTree work;
  work.file("COMMAND.COM", "command");
  VolumesOpening opening = openVolumes(work.root());
  // Must be an ASSERT, because the next line indexes the first volume.
  ASSERT_EQ(opening.volumes.size(), 1u) << opening.error;
  const BootRecordAnalysis analysis = analyseBootRecords(*opening.volumes[0]);
  EXPECT_EQ(analysis.findings, std::vector<BootFinding>{});
  EXPECT_EQ(analysis.notes, std::vector<std::string>{"a directory drive has no boot records"});
}

// Every FAT partition of a disk opened by its path sees the disk's own
// master boot record kept in sector 6.
TEST(BootRecords, EachPartitionOfADiskOpenedByPathSeesTheKeptMasterBootRecord) {
  const testing::TempTree work;
  const std::string image = work.path("disk.img");
  // Two partitions of 4096 sectors, the second starting where the first ends: 2048 + 4096 = 6144.
  ASSERT_EQ(testing::makePartitionedImage(image, 8,
                                          "start=2048, size=4096, type=1\n"
                                          "start=6144, size=4096, type=1\n"),
            "");
  testing::VolumeOptions options;
  options.sizeKiB = 2048;
  // Each partition records its own start as hidden sectors; a shared value would add a boot-bpb
  // finding to one of them.
  options.extraArguments = {"-h", "2048"};
  ASSERT_EQ(testing::formatPartition(image, 2048, options, {}), "");
  options.extraArguments = {"-h", "6144"};
  ASSERT_EQ(testing::formatPartition(image, 6144, options, {}), "");
  ASSERT_EQ(copySectors(image, image, 0, 6, 1), "");
  ASSERT_EQ(overwriteBytes(image, 0, 440), "");
  VolumesOpening opening = openVolumes(image);
  ASSERT_EQ(opening.volumes.size(), 2u) << opening.error;
  for (const auto& volume : opening.volumes) {
    SCOPED_TRACE(volume->driveSetting());
    const BootRecordAnalysis analysis = analyseBootRecords(*volume);
    // The kept record belongs to the disk and not to one partition, so both volumes report the
    // same single finding.
    EXPECT_EQ(analysis.findings,
              (std::vector<BootFinding>{{"mbr-copy", "sector 6",
                                         "sector 6 (cylinder 0, head 0, sector 7)" + kMbrText +
                                             "its code differs from sector 0's",
                                         6}}));
    EXPECT_EQ(analysis.notes, std::vector<std::string>{});
  }
}

// A floppy whose sectors from `unreadable` on fail to read once it is open.
std::unique_ptr<Volume> damagedFloppy(const std::string& image,
                                      const std::set<std::uint64_t>& unreadable) {
  auto failing = std::make_shared<testing::FailingByteSource>(
      std::make_unique<platform::MemoryByteSource>(testing::fileBytes(image)));
  // The failures are set after opening, through the pointer still held here, so that even a floppy
  // whose sector 0 is to fail can be opened first.
  auto volume = testing::openMemoryVolume(failing, std::nullopt);
  for (std::uint64_t sector : unreadable) failing->failAt(sector * 512);
  return volume;
}

struct UnreadableCase {
  std::string name;
  // Sector numbers; damagedFloppy turns them into byte offsets.
  std::set<std::uint64_t> unreadable;
  std::vector<std::string> notes;
};

// A damaged floppy whose boot sector is also kept in sector 20.
TEST(BootRecordsNotes, SayWhatCannotBeRead) {
  const testing::TempTree work;
  const std::string image = work.path("floppy.img");
  ASSERT_EQ(floppy(image, 1440), "");
  ASSERT_EQ(copySectors(image, image, 0, 20, 1), "");
  // Sector 5 lies in the first FAT, so it counts among the unreadable searched sectors and also
  // ends the bad-cluster scan, giving two notes. Sectors 21 and 22 are in the root directory and
  // add only to the count of 3. An unreadable boot sector gives one note alone.
  const UnreadableCase cases[] = {
      {"BootSector",
       {0},
       {"the boot sector, sector 0 (cylinder 0, head 0, sector 1), cannot be read"}},
      {"FatAndRoot",
       {5, 21, 22},
       {"3 sectors of those searched for copies cannot be read, the first sector 5 (cylinder 0, "
        "head 0, sector 6)",
        "the FAT cannot be read from sector 5 (cylinder 0, head 0, sector 6) on: the clusters it "
        "describes there were not examined"}},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto volume = damagedFloppy(image, c.unreadable);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(analyseBootRecords(*volume).notes, c.notes);
  }
}

// The copy is still found beside the unreadable sectors; with the boot sector
// unreadable there is no parameter block to look for.
TEST(BootRecordsNotes, FindsTheCopyBesideUnreadableSectors) {
  const testing::TempTree work;
  const std::string image = work.path("floppy.img");
  ASSERT_EQ(floppy(image, 1440), "");
  ASSERT_EQ(copySectors(image, image, 0, 20, 1), "");
  // Sector 20 lies between the two failing ones, so the search has to go on after a failed read.
  auto volume = damagedFloppy(image, {5, 21});
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(analyseBootRecords(*volume).findings.size(), 1u);
  volume = damagedFloppy(image, {0});
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(analyseBootRecords(*volume).findings, std::vector<BootFinding>{});
}

TEST(BootRecordsNotes, AnEarlyFloppyWithoutParameterBlockIsNotExamined) {
  const testing::TempTree work;
  const std::string image = work.path("early.img");
  // The geometry and layout are given explicitly, and the media byte 0xFD also goes into the first
  // byte of the FAT, where it survives the clearing of sector 0.
  ASSERT_EQ(runTool({"mkfs.fat", "-C", "-a", "-s", "2", "-r", "112", "-M", "0xFD", "-g", "2/9",
                     image, "360"}),
            "");
  ASSERT_EQ(runTool({"dd", "if=/dev/zero", "of=" + image, "bs=512", "count=1", "conv=notrunc",
                     "status=none"}),
            "");
  auto volume = testing::openMemoryVolume(inMemory(testing::fileBytes(image)), std::nullopt);
  ASSERT_NE(volume, nullptr);
  const BootRecordAnalysis analysis = analyseBootRecords(*volume);
  // The cleared sector 0 has no signature either, but without a parameter block this must not
  // become a boot-signature finding.
  EXPECT_EQ(analysis.findings, std::vector<BootFinding>{});
  EXPECT_EQ(analysis.notes,
            std::vector<std::string>{
                "the boot sector holds no parameter block (the volume is read by its media "
                "byte): its signature and parameter block are not examined, nor sought "
                "elsewhere"});
}

// A parameter block claiming FATs of millions of sectors on a large, empty
// disk: the areas read stay within the limits, whatever it claims.
TEST(BootRecordsLimits, HugeClaimsAreReadOnlyUpToTheLimits) {
  const testing::TempTree work;
  const std::string image = work.path("fat32.img");
  ASSERT_EQ(fat32(image), "");
  std::vector<std::uint8_t> bytes = testing::fileBytes(image);
  // Keeps the 32 reserved sectors and the first 32 of the FAT; the rest comes from the zero
  // pattern, so no 20 GB image is needed.
  bytes.resize(64 * 512);
  // The same total as the size of the source below, so the claim fits the disk and raises no
  // boot-bpb finding.
  testing::putLittle(bytes, 32, 40'000'000, 4);  // total sectors
  testing::putLittle(bytes, 36, 5'000'000, 4);   // sectors of each FAT
  auto counting =
      std::make_shared<testing::CountingByteSource>(std::make_unique<testing::PatternByteSource>(
          std::move(bytes), std::vector<std::uint8_t>(512), 40'000'000 * 512ULL));
  auto volume = testing::openMemoryVolume(counting, std::nullopt);
  ASSERT_NE(volume, nullptr);
  // Opening the volume reads too; only the reads of the analysis are to be measured.
  counting->reads = 0;
  const BootRecordAnalysis analysis = analyseBootRecords(*volume);
  EXPECT_EQ(analysis.findings, std::vector<BootFinding>{});
  // The 10000031 sectors are two FATs of 5000000 and the 31 reserved sectors after the boot
  // sector.
  EXPECT_EQ(analysis.notes, (std::vector<std::string>{
                                "only the first 8192 of 10000031 sectors of the system area were "
                                "searched for copies",
                                "only the first 131072 of 5000000 sectors of the FAT were examined "
                                "for bad clusters"}));
  // One boot sector, the two limits and the last 64 sectors allow 139329 reads at most.
  EXPECT_LE(counting->reads, 1 + kSystemAreaSearchLimit + 64 + kFatScanLimit);
}

struct NameCase {
  std::uint64_t sector = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t heads = 0;
  std::string name;
};

TEST(BootRecordsSectorName, ByNumberAndWhereTheGeometryIsKnown) {
  // Sector 16065 is 255 * 63, exactly one cylinder, so it must roll over to cylinder 1, head 0,
  // sector 1. Cylinders and heads count from 0 and sectors from 1. A zero in either geometry value
  // leaves only the number and avoids a division by zero.
  const NameCase cases[] = {
      {20, 18, 2, "sector 20 (cylinder 0, head 1, sector 3)"},
      {11, 9, 2, "sector 11 (cylinder 0, head 1, sector 3)"},
      {6, 63, 255, "sector 6 (cylinder 0, head 0, sector 7)"},
      {2879, 18, 2, "sector 2879 (cylinder 79, head 1, sector 18)"},
      {16065, 63, 255, "sector 16065 (cylinder 1, head 0, sector 1)"},
      {20, 0, 2, "sector 20"},
      {20, 18, 0, "sector 20"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(sectorName(c.sector, c.sectorsPerTrack, c.heads), c.name);
  }
}

}  // namespace
}  // namespace kelmora::content
