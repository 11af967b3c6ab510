// SPDX-License-Identifier: GPL-3.0-or-later
// VMDK images made by qemu-img: every layout reads like its raw original,
// and extents and parents that are missing or not regular files are named
// in the error (a FIFO as an extent must never reach the library).
#include "platform/disk/formats/vmdk_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/container_fixture.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

// Every image is converted from one floppy.img, which also serves as the reference the results are
// compared with.
class VmdkImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
  }
  // Runs in the temporary directory, so commands use bare file names; an empty result means
  // success. Joining commands with && lets the first failure stop the rest.
  std::string make(const std::string& commands) { return fixture::runShell(work.root(), commands); }

  fixture::TempTree work;
};

// The renamed file still has sparse.vmdk as its embedded name, which must not matter. The flat
// image's extent is looked for beside its descriptor, so moving the directory keeps them together.
// Nothing is written to the snapshots, so all of snap2's content comes from base.vmdk, two parents
// down.
TEST_F(VmdkImageTest, RenamedAndMovedImagesFindTheirExtentsAndParents) {
  ASSERT_EQ(
      make("qemu-img convert -O vmdk floppy.img sparse.vmdk && mv sparse.vmdk renamed.vmdk && "
           "mkdir a && qemu-img convert -O vmdk -o subformat=monolithicFlat floppy.img "
           "a/flat.vmdk && mv a moved && "
           "qemu-img convert -O vmdk floppy.img base.vmdk && "
           "qemu-img create -q -f vmdk -b base.vmdk -F vmdk snap1.vmdk && "
           "qemu-img create -q -f vmdk -b snap1.vmdk -F vmdk snap2.vmdk"),
      "");
  for (const char* name : {"renamed.vmdk", "moved/flat.vmdk", "snap2.vmdk"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fixture::rootDiffersFromMdir(work.path(name), work.path("floppy.img")), "");
  }
}

// Files are removed only after qemu-img has finished with them, so each image is well formed apart
// from what it lacks. split.vmdk is a text descriptor, so even a single extent is looked up by
// name. The 700 bytes of cut.vmdk keep the 512-byte header and its signature: it is still
// recognised as a VMDK, then fails on what follows.
TEST_F(VmdkImageTest, UnusableExtentsAndParentsAreNamed) {
  ASSERT_EQ(make("qemu-img convert -O vmdk -o subformat=monolithicFlat floppy.img gone.vmdk && "
                 "rm gone-flat.vmdk && "
                 "qemu-img convert -O vmdk -o subformat=monolithicFlat floppy.img piped.vmdk && "
                 "rm piped-flat.vmdk && mkfifo piped-flat.vmdk && "
                 "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse floppy.img split.vmdk "
                 "&& rm split-s001.vmdk && "
                 "qemu-img convert -O vmdk floppy.img base.vmdk && "
                 "qemu-img create -q -f vmdk -b base.vmdk -F vmdk orphan.vmdk && rm base.vmdk && "
                 "qemu-img convert -O vmdk floppy.img s.vmdk && head -c 700 s.vmdk > cut.vmdk"),
            "");
  struct Case {
    const char* name;
    const char* file;
    // The message after the image's path, which is put in front when comparing.
    const char* error;
  };
  const Case cases[] = {
      {"flat extent missing", "gone.vmdk",
       " is a VMDK image whose extent gone-flat.vmdk is missing or not a regular file"},
      {"flat extent a FIFO", "piped.vmdk",
       " is a VMDK image whose extent piped-flat.vmdk is missing or not a regular file"},
      {"split extent missing", "split.vmdk",
       " is a VMDK image whose extent split-s001.vmdk is missing or not a regular file"},
      {"snapshot parent missing", "orphan.vmdk",
       " is a VMDK snapshot whose parent base.vmdk is missing or not a regular file"},
      {"sparse file cut short", "cut.vmdk",
       " is a VMDK image that is damaged or truncated: its header or descriptor cannot be read"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    DriveOpening opening = openDrive(work.path(row.file));
    EXPECT_EQ(opening.drive, nullptr);
    // Compares the whole message, so the extent or parent it names is checked too.
    EXPECT_EQ(opening.error, work.path(row.file) + row.error);
  }
}

}  // namespace
}  // namespace kelmora::platform
