// SPDX-License-Identifier: GPL-3.0-or-later
// Images inside archives made by zip, tar and 7z: an entry is chosen by
// PATH#ENTRY (split at the last '#' whose PATH exists) or as the only file,
// and what cannot be taken (several files, no such entry, encryption, an
// entry over the bound, a multi-file format) is refused with the reason.
#include "platform/disk/formats/archive_image.h"

#include <gtest/gtest.h>

#include "testing/container_fixture.h"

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
                 "truncate -s 300M big.img && tar -S -cf big.tar big.img && rm big.img && "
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
      {"entry over the bound", work.path("big.tar"),
       work.path("big.tar") +
           "#big.img is larger than 256 MiB unpacked; unpack it first and name the image itself"},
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

}  // namespace
}  // namespace kelmora::platform
