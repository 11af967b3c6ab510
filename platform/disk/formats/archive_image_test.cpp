// SPDX-License-Identifier: GPL-3.0-or-later
// Images inside archives made by zip, tar and 7z: an entry is chosen by
// PATH#ENTRY (split at the last '#' whose PATH exists) or as the only file,
// and what cannot be taken (several files, no such entry, encryption, an
// a multi-file format) is refused with the reason. Streams and entries of any
// size are unpacked as far as the reads need, up to the unpack limit.
#include "platform/disk/formats/archive_image.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/container_fixture.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

class ArchiveImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "tar", "qemu-img"}) {
      if (!fixture::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
  }
  std::string make(const std::string& commands) { return fixture::runShell(work.root(), commands); }

  fixture::TempTree work;
};

TEST_F(ArchiveImageTest, EntryIsNamedAfterTheLastHashWhosePathExists) {
  ASSERT_EQ(
      make("cp floppy.img other.img && zip -q 'a#b.zip' floppy.img other.img && "
           "zip -q 'one#.zip' floppy.img && "
           "zip -q inner.zip floppy.img && gzip inner.zip && zip -q -m nested.zip inner.zip.gz"),
      "");
  for (const std::string setting :
       {"a#b.zip#floppy.img", "a#b.zip#other.img", "one#.zip", "nested.zip"}) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(fixture::rootDiffersFromMdir(work.path(setting), work.path("floppy.img")), "");
  }
}

TEST_F(ArchiveImageTest, EntriesThatCannotBeTakenAreRefusedWithTheReason) {
  ASSERT_EQ(make("cp floppy.img other.img && zip -q two.zip floppy.img other.img && "
                 "zip -q -P secret locked.zip floppy.img && "
                 "cp floppy.img \"$(printf 'esc\\033[2J.img')\" && zip -q -m -P secret escaped.zip "
                 "esc*.img && "
                 "mkdir d && tar -cf empty.tar d && "
                 "qemu-img convert -O vmdk -o subformat=monolithicFlat floppy.img flat.vmdk && "
                 "zip -q flat.zip flat.vmdk flat-flat.vmdk && "
                 "qemu-img convert -O qcow2 floppy.img base.qcow2 && "
                 "qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 child.qcow2 && "
                 "zip -q child.zip child.qcow2 && "
                 "cp floppy.img deep && "
                 "for i in $(seq 17); do zip -q -m deep.zip deep && mv deep.zip deep; done"),
            "");
  struct Case {
    const char* name;
    std::string setting;
    std::string error;
  };
  const std::string two = work.path("two.zip");
  // Each level of zip names the entry it unpacked.
  std::string deepest = work.path("deep");
  for (int level = 0; level < 16; ++level) deepest += "#deep";
  const Case cases[] = {
      {"several files, none named", two,
       two + " holds more than one file; name the image as " + two + "#NAME"},
      {"no such entry", two + "#nope.img", two + " has no file nope.img"},
      {"entry named in a file that is no archive", work.path("floppy.img") + "#x.img",
       work.path("floppy.img") + " is not an archive, so it has no entry x.img"},
      {"encrypted entry", work.path("locked.zip"),
       work.path("locked.zip") +
           "#floppy.img is encrypted and cannot be read without its password"},
      {"entry name with a control byte", work.path("escaped.zip"),
       work.path("escaped.zip") +
           "#esc?[2J.img is encrypted and cannot be read without its password"},
      {"no regular file", work.path("empty.tar"),
       work.path("empty.tar") + " is an archive that holds no file"},
      {"child whose backing file lies beside it", work.path("child.zip"),
       work.path("child.zip") +
           "#child.qcow2 is a QCOW image with a backing file inside an archive; unpack it beside "
           "its backing file base.qcow2"},
      {"archives nested too deep", work.path("deep"),
       deepest + " is an archive nested deeper than 16 levels"},
      {"descriptor whose extent lies beside it", work.path("flat.zip") + "#flat.vmdk",
       work.path("flat.zip") +
           "#flat.vmdk is a VMDK descriptor inside an archive; its extents lie in other files, so "
           "unpack it with them"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    DriveOpening opening = openDrive(row.setting);
    EXPECT_EQ(opening.drive, nullptr);
    EXPECT_EQ(opening.error, row.error);
  }
}

// A 340 MiB disk whose only partition, FAT32, starts at 280 MiB: every
// sector the check reads lies past 256 MiB. Sparse, and small compressed.
class BigArchiveTest : public ArchiveImageTest {
 protected:
  void SetUp() override {
    ArchiveImageTest::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"xz", "bzip2", "7z"}) {
      if (!fixture::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ASSERT_EQ(fixture::makePartitionedImage(work.path("big.img"), 340, "start=573440, type=c\n"),
              "");
    fixture::VolumeOptions options;
    options.fatBits = 32;
    options.sizeKiB = 60 * 1024;
    options.extraArguments = {"-s", "1"};
    ASSERT_EQ(fixture::formatPartition(work.path("big.img"), 573440, options,
                                       fixture::containerTestFiles()),
              "");
  }
  std::string raw() { return work.path("big.img") + "@@" + std::to_string(573440ull * 512); }
};

TEST_F(BigArchiveTest, StreamsAndEntriesPast256MiBAreRead) {
  ASSERT_EQ(make("gzip -k big.img && xz -k -1 big.img && bzip2 -k big.img && zip -q big.zip "
                 "big.img && tar -S -cf big.tar big.img && gzip -k big.tar && "
                 "7z a -bd -bso0 big.7z big.img"),
            "");
  for (const char* name : {"big.img.gz", "big.img.xz", "big.img.bz2", "big.zip", "big.tar",
                           "big.tar.gz", "big.7z", "big.tar.gz#big.img"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fixture::rootDiffersFromMdir(work.path(name), raw()), "");
  }
}

TEST_F(BigArchiveTest, NothingIsUnpackedPastTheLimit) {
  ASSERT_EQ(make("xz -k -1 big.img && zip -q big.zip big.img"), "");
  for (const char* name : {"big.img.xz", "big.zip"}) {
    SCOPED_TRACE(name);
    // The partition's first sector lies past a 280 MiB limit, and inside a
    // 290 MiB one.
    DriveOpening cut = openDrive(work.path(name), 280ull << 20);
    EXPECT_EQ(cut.drive, nullptr);
    EXPECT_EQ(cut.error, work.path(name) + " has no FAT partition");
    DriveOpening whole = openDrive(work.path(name), 340ull << 20);
    ASSERT_NE(whole.drive, nullptr) << whole.error;
    EXPECT_TRUE(whole.drive->readDirectory({}).has_value());
  }
}

TEST_F(ArchiveImageTest, CompressedImagesAreTakenAsTheImageAndTooLargeDictionariesRefused) {
  ASSERT_EQ(make("xz -k floppy.img && head -c 512 /dev/zero > zeros.img && "
                 "cat floppy.img >> zeros.img && gzip -k zeros.img && xz -k zeros.img && "
                 "mkdir -p dirs/d && tar -C dirs -cf - d | gzip > dirs.tar.gz"),
            "");
  // An image whose first sector is zeros is an image, not an empty tar; so
  // is a compressed tar without a file.
  for (const char* name : {"zeros.img", "zeros.img.gz", "zeros.img.xz", "dirs.tar.gz"}) {
    SCOPED_TRACE(name);
    DriveOpening opening = openDrive(work.path(name));
    EXPECT_EQ(opening.drive, nullptr);
    EXPECT_EQ(opening.error, work.path(name) + " is not a FAT disk image");
  }
  // The block header's LZMA2 dictionary raised to 1 GiB, its check value
  // made again: the decoder would need more than its memory limit.
  std::vector<std::uint8_t> xz;
  {
    std::ifstream in(work.path("floppy.img.xz"), std::ios::binary);
    xz.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The first block's header follows the 12-byte stream header.
  ASSERT_TRUE(fixture::raiseXzDictionary(xz, 12));
  {
    std::ofstream out(work.path("huge.img.xz"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(xz.data()), static_cast<std::streamsize>(xz.size()));
  }
  DriveOpening opening = openDrive(work.path("huge.img.xz"));
  EXPECT_EQ(opening.drive, nullptr);
  EXPECT_EQ(opening.error, work.path("huge.img.xz") +
                               " cannot be unpacked: it is an xz stream whose dictionary needs "
                               "more than 256 MiB of memory to unpack");
  EXPECT_EQ(fixture::rootDiffersFromMdir(work.path("floppy.img.xz"), work.path("floppy.img")), "");
}

}  // namespace
}  // namespace kelmora::platform
