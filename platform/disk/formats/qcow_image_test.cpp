// SPDX-License-Identifier: GPL-3.0-or-later
// QCOW images made by qemu-img: the variants libqcow cannot read, refused by
// their header with the reason, and chains of backing files read through or
// refused, compared with mdir's listing of the raw original.
#include "platform/disk/formats/qcow_image.h"

#include <gtest/gtest.h>

#include "testing/container_fixture.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

// Builds disk images with qemu-img in a temporary directory and checks what the QCOW code makes of
// them. One path hands a file straight to the header check and compares its sentence, where an
// empty one means readable. The other opens a whole drive, so that backing files are followed, and
// compares either the root listing or the exact error. The tests start from the same floppy image,
// which the setup writes first, and are skipped where qemu-img is absent.
class QcowImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
  }
  std::string make(const std::string& commands) { return fixture::runShell(work.root(), commands); }
  // A file that does not open yields a sentence of its own, because an empty result would pass for
  // a readable image.
  std::string problemOf(const std::string& name) {
    ByteSourceOpening opening = openFileByteSource(work.path(name));
    if (!opening.source) return "cannot open " + name;
    return qcowHeaderProblem(*opening.source);
  }

  fixture::TempTree work;
};

TEST_F(QcowImageTest, HeaderTellsWhichVariantsCannotBeRead) {
  struct Case {
    const char* name;
    const char* commands;
    const char* file;
    // Empty when the header must be accepted; otherwise the whole sentence, compared word for
    // word.
    const char* problem;
  };
  // The dd rows patch big-endian header fields in place: byte 32 starts the encryption method,
  // byte 4 the version, and byte 79 is the lowest byte of the incompatible features at 72 to 79,
  // where the value 2 is the corrupt mark. The 90 bytes kept by the cut row are more than a
  // version 2 header (72) but less than the 104 of version 3.
  const Case cases[] = {
      {"version 1", "qemu-img convert -O qcow floppy.img v1.qcow", "v1.qcow", ""},
      {"version 2", "qemu-img convert -O qcow2 -o compat=0.10 floppy.img v2.qcow2", "v2.qcow2", ""},
      {"version 3, zlib", "qemu-img convert -c -O qcow2 floppy.img v3.qcow2", "v3.qcow2", ""},
      {"zstd", "qemu-img convert -c -O qcow2 -o compression_type=zstd floppy.img z.qcow2",
       "z.qcow2",
       "is a QCOW image with zstd-compressed clusters, which are not read; convert it with zlib "
       "compression or none"},
      {"extended L2", "qemu-img convert -O qcow2 -o extended_l2=on floppy.img x.qcow2", "x.qcow2",
       "is a QCOW image with extended L2 entries (subclusters), which are not read"},
      {"external data file",
       "qemu-img create -q -f qcow2 -o data_file=data.raw,data_file_raw=on d.qcow2 1440K",
       "d.qcow2", "is a QCOW image whose data lies in an external data file, which is not read"},
      {"AES method in the header",
       "qemu-img convert -O qcow2 floppy.img a.qcow2 && "
       "printf '\\0\\0\\0\\1' | dd of=a.qcow2 bs=1 seek=32 conv=notrunc 2>/dev/null",
       "a.qcow2", "is a QCOW image that is encrypted (AES) and cannot be read without its key"},
      {"version 4",
       "qemu-img convert -O qcow2 floppy.img v4.qcow2 && "
       "printf '\\0\\0\\0\\4' | dd of=v4.qcow2 bs=1 seek=4 conv=notrunc 2>/dev/null",
       "v4.qcow2", "is a QCOW image of version 4, which is not read (versions 1 to 3 are)"},
      {"header cut short",
       "qemu-img convert -O qcow2 floppy.img full.qcow2 && "
       "head -c 90 full.qcow2 > cut.qcow2",
       "cut.qcow2", "is a QCOW image whose header is cut short"},
      {"marked corrupt",
       "qemu-img convert -O qcow2 floppy.img bad.qcow2 && "
       "printf '\\2' | dd of=bad.qcow2 bs=1 seek=79 conv=notrunc 2>/dev/null",
       "bad.qcow2", "is a QCOW image marked corrupt"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A failed command ends the test here, since the check below would then judge a file that is
    // absent or half made.
    ASSERT_EQ(make(row.commands), "");
    EXPECT_EQ(problemOf(row.file), row.problem);
  }
}

TEST_F(QcowImageTest, BackingFilesAreReadThroughOrNamedWhenUnusable) {
  // The -u option keeps qemu-img from opening the backing file, which the orphan, the loop and
  // overzstd need because theirs does not exist yet when they are made. Relative names count from
  // the directory of the image that holds them, so sub/child.qcow2 names ../base.qcow2.
  ASSERT_EQ(make("qemu-img convert -O qcow2 floppy.img base.qcow2 && mkdir sub && "
                 "qemu-img create -q -f qcow2 -b ../base.qcow2 -F qcow2 sub/child.qcow2 && "
                 "qemu-img create -q -f qcow2 -b child.qcow2 -F qcow2 sub/grandchild.qcow2 && "
                 "qemu-img create -q -f qcow2 -b floppy.img -F raw rawbacked.qcow2 && "
                 "qemu-img create -q -f qcow2 -b gone.qcow2 -F qcow2 -u orphan.qcow2 1440K && "
                 "qemu-img create -q -f qcow2 -b loop-a.qcow2 -F qcow2 -u loop-b.qcow2 1440K && "
                 "qemu-img create -q -f qcow2 -b loop-b.qcow2 -F qcow2 -u loop-a.qcow2 1440K && "
                 "qemu-img create -q -f qcow2 -b zstd.qcow2 -F qcow2 -u overzstd.qcow2 1440K && "
                 "qemu-img convert -O qcow2 -o compression_type=zstd floppy.img zstd.qcow2"),
            "");
  // Neither the grandchild nor the child holds data of its own, so a matching listing proves that
  // reads pass through two empty layers to the base.
  EXPECT_EQ(
      fixture::rootDiffersFromMdir(work.path("sub/grandchild.qcow2"), work.path("floppy.img")), "");
  struct Case {
    const char* name;
    const char* file;
    std::string error;
  };
  // In the loop, loop-a is opened at depth 0, so even depths are loop-a and odd ones loop-b; the
  // first depth past 16 is 17, which is why the error names loop-b. The missing file is reported
  // under the image that refers to it, the zstd one under its own path.
  const Case cases[] = {
      {"backing file that is raw", "rawbacked.qcow2",
       work.path("rawbacked.qcow2") + " is a QCOW image with a backing file " +
           work.path("floppy.img") + " that is not a QCOW image"},
      {"missing backing file", "orphan.qcow2",
       work.path("orphan.qcow2") +
           " is a QCOW image with a backing file gone.qcow2 that is missing or not a regular file"},
      {"backing files that back each other", "loop-a.qcow2",
       work.path("loop-b.qcow2") +
           " is a QCOW image whose chain of backing files is deeper than 16"},
      {"backing file with zstd", "overzstd.qcow2",
       work.path("zstd.qcow2") +
           " is a QCOW image with zstd-compressed clusters, which are not read; convert it with "
           "zlib compression or none"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    DriveOpening opening = openDrive(work.path(row.file));
    EXPECT_EQ(opening.drive, nullptr);
    EXPECT_EQ(opening.error, row.error);
  }
}

}  // namespace
}  // namespace kelmora::platform
