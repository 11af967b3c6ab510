// SPDX-License-Identifier: GPL-3.0-or-later
// EWF images made by ewfacquire: one segment or several read like the raw
// original, and a set with a segment missing or not a regular file is
// refused naming it.
#include "platform/disk/formats/ewf_image.h"

#include <gtest/gtest.h>

#include "testing/container_fixture.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

class EwfImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("ewfacquire")) GTEST_SKIP() << "ewfacquire (ewf-tools) is not installed";
    ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
    // Uncompressed 1 MiB segments: the floppy takes two.
    ASSERT_EQ(fixture::runShell(work.root(),
                                "ewfacquire -u -q -c none -S 1048576 -t set floppy.img && "
                                "test -f set.E02 && ! test -f set.E03"),
              "");
  }

  fixture::TempTree work;
};

TEST_F(EwfImageTest, SegmentsBesideTheFirstAreReadWithIt) {
  EXPECT_EQ(fixture::rootDiffersFromMdir(work.path("set.E01"), work.path("floppy.img")), "");
}

TEST_F(EwfImageTest, MissingOrIrregularSegmentIsRefused) {
  struct Case {
    const char* name;
    const char* commands;
    const char* file;
    std::string error;
  };
  const Case cases[] = {
      {"last segment missing", "cp set.E01 lone.E01", "lone.E01",
       " is an EWF image whose segments are incomplete: the segment after " +
           work.path("lone.E01") + " is missing, or a segment is damaged"},
      {"segment that is a FIFO", "cp set.E01 fifo.E01 && mkfifo fifo.E02", "fifo.E01",
       " is an EWF image whose segment " + work.path("fifo.E02") + " is not a regular file"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(fixture::runShell(work.root(), row.commands), "");
    DriveOpening opening = openDrive(work.path(row.file));
    EXPECT_EQ(opening.drive, nullptr);
    EXPECT_EQ(opening.error, work.path(row.file) + row.error);
  }
}

}  // namespace
}  // namespace kelmora::platform
