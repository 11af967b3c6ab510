// SPDX-License-Identifier: GPL-3.0-or-later
// VHD and VHDX images made by qemu-img from raw FAT images, and differencing
// VHDs built here from the published layout (qemu-img cannot make one), read
// through the drive factory and compared with mdir's listing of the original.
#include "platform/disk/formats/vhdi_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "platform/disk/byte_order.h"
#include "platform/disk/formats/beside_files.h"
#include "testing/container_fixture.h"
#include "testing/hang_guard.h"
#include "testing/image_bytes.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

using kelmora::testing::fileBytes;
using kelmora::testing::writeBytes;

void putBe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void putBe64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  putBe32(bytes, at, static_cast<std::uint32_t>(value >> 32));
  putBe32(bytes, at + 4, static_cast<std::uint32_t>(value));
}

// The one's complement of the byte sum, the checksum of VHD footers and headers.
void putChecksum(std::vector<std::uint8_t>& bytes, std::size_t start, std::size_t length,
                 std::size_t field) {
  std::uint32_t sum = 0;
  for (std::size_t i = start; i < start + length; ++i) {
    if (i < field || i >= field + 4) sum += bytes[i];
  }
  putBe32(bytes, field, ~sum);
}

// A differencing VHD over the dynamic VHD `parentPath`, whose stored parent
// name is `parentName`, holding in its one block the sectors of `changed`
// (a raw image of the same size) that differ from `original`.
void writeDifferencingVhd(const std::string& path, const std::string& parentPath,
                          const std::string& parentName, const std::vector<std::uint8_t>& original,
                          const std::vector<std::uint8_t>& changed, bool otherParentId = false) {
  const std::vector<std::uint8_t> parent = fileBytes(parentPath);
  ASSERT_GE(parent.size(), 512u);
  constexpr std::uint32_t kBlockSize = 2 * 1024 * 1024;
  ASSERT_LE(changed.size(), kBlockSize);
  ASSERT_EQ(changed.size(), original.size());
  const std::uint64_t diskSize = be64(parent, parent.size() - 512 + 48);
  const std::uint32_t blocks = static_cast<std::uint32_t>((diskSize + kBlockSize - 1) / kBlockSize);
  const std::size_t batBytes = (blocks * 4 + 511) / 512 * 512;
  const std::size_t blockStart = 512 + 1024 + batBytes;
  std::vector<std::uint8_t> image(blockStart + 512 + kBlockSize + 512, 0);

  // Footer (copied to the end): the parent's sizes and geometry, disk type 4.
  std::vector<std::uint8_t> footer(parent.end() - 512, parent.end());
  putBe64(footer, 16, 512);
  putBe32(footer, 60, 4);
  footer[68] ^= 0x5a;  // a unique id of its own
  putChecksum(footer, 0, 512, 64);

  // Dynamic header: the block table after it, the parent's id and name.
  std::vector<std::uint8_t> header(1024, 0);
  std::memcpy(header.data(), "cxsparse", 8);
  putBe64(header, 8, ~std::uint64_t{0});
  putBe64(header, 16, 1536);
  putBe32(header, 24, 0x00010000);
  putBe32(header, 28, blocks);
  putBe32(header, 32, kBlockSize);
  std::copy(parent.end() - 512 + 68, parent.end() - 512 + 84, header.begin() + 40);
  if (otherParentId) header[40] ^= 0xff;
  for (std::size_t i = 0; i < parentName.size() && i < 256; ++i) {
    header[64 + 2 * i + 1] = static_cast<std::uint8_t>(parentName[i]);
  }
  putChecksum(header, 0, 1024, 36);

  std::copy(footer.begin(), footer.end(), image.begin());
  std::copy(header.begin(), header.end(), image.begin() + 512);
  // Block table: block 0 allocated right after the table, the rest unallocated.
  for (std::uint32_t b = 0; b < blocks; ++b) putBe32(image, 1536 + 4 * b, 0xffffffff);
  putBe32(image, 1536, static_cast<std::uint32_t>(blockStart / 512));
  // The sector bitmap marks the sectors this disk holds; the rest come from the parent.
  for (std::size_t sector = 0; sector * 512 < changed.size(); ++sector) {
    if (std::equal(changed.begin() + static_cast<std::ptrdiff_t>(sector * 512),
                   changed.begin() + static_cast<std::ptrdiff_t>(sector * 512 + 512),
                   original.begin() + static_cast<std::ptrdiff_t>(sector * 512))) {
      continue;
    }
    image[blockStart + sector / 8] |= static_cast<std::uint8_t>(0x80 >> (sector % 8));
    std::copy(changed.begin() + static_cast<std::ptrdiff_t>(sector * 512),
              changed.begin() + static_cast<std::ptrdiff_t>(sector * 512 + 512),
              image.begin() + static_cast<std::ptrdiff_t>(blockStart + 512 + sector * 512));
  }
  std::copy(footer.begin(), footer.end(), image.end() - 512);
  writeBytes(path, image);
}

class VhdiImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::haveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    floppy = work.path("floppy.img");
    ASSERT_EQ(fixture::makeFloppyImage(floppy, fixture::containerTestFiles(), "SYSTEM"), "");
  }
  std::string convert(const std::string& from, const std::string& to,
                      const std::vector<std::string>& options) {
    std::vector<std::string> args = {"qemu-img", "convert", "-f", "raw"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {from, work.path(to)});
    return fixture::runTool(args);
  }

  fixture::TempTree work;
  std::string floppy;
};

TEST_F(VhdiImageTest, EveryKindHoldsTheEntriesOfItsRawOriginal) {
  std::string disk = work.path("disk.img");
  ASSERT_EQ(fixture::makeSmallHardDisk(disk), "");
  struct Case {
    const char* name;
    std::string raw;
    std::vector<std::string> options;
    std::string mdirImage;
    std::string suffix;
  };
  const Case cases[] = {
      {"dynamic VHD", floppy, {"-O", "vpc", "-o", "subformat=dynamic"}, floppy, ""},
      {"fixed VHD", floppy, {"-O", "vpc", "-o", "subformat=fixed"}, floppy, ""},
      {"VHDX", floppy, {"-O", "vhdx"}, floppy, ""},
      {"partitioned dynamic VHD", disk, {"-O", "vpc"}, disk + "@@1048576", "@1"},
      {"partitioned VHDX", disk, {"-O", "vhdx"}, disk + "@@1048576", ""},
  };
  int index = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::string image = "image" + std::to_string(index++);
    ASSERT_EQ(convert(row.raw, image, row.options), "");
    EXPECT_EQ(fixture::rootDiffersFromMdir(work.path(image) + row.suffix, row.mdirImage), "");
  }
}

TEST_F(VhdiImageTest, DifferencingDiskReadsItsOwnSectorsOverItsParents) {
  ASSERT_EQ(convert(floppy, "parent.vhd", {"-O", "vpc"}), "");
  std::string changed = work.path("changed.img");
  std::filesystem::copy_file(floppy, changed);
  ASSERT_EQ(fixture::runTool({"mdel", "-i", changed, "::/COMMAND.COM"}), "");
  ASSERT_EQ(fixture::addFiles(changed, {{"COMMAND.COM", 25308, {1988, 6, 25, 9, 30, 0}, 0x20}}),
            "");
  writeDifferencingVhd(work.path("child.vhd"), work.path("parent.vhd"), "parent.vhd",
                       fileBytes(floppy), fileBytes(changed));
  EXPECT_EQ(fixture::rootDiffersFromMdir(work.path("child.vhd"), changed), "");

  // A parent stored with a Windows path is found by its name beside the child,
  // and a grandchild with no changes reads through both.
  writeDifferencingVhd(work.path("child2.vhd"), work.path("parent.vhd"), "C:\\VMs\\parent.vhd",
                       fileBytes(floppy), fileBytes(changed));
  writeDifferencingVhd(work.path("grandchild.vhd"), work.path("child2.vhd"), ".\\child2.vhd",
                       fileBytes(changed), fileBytes(changed));
  EXPECT_EQ(fixture::rootDiffersFromMdir(work.path("grandchild.vhd"), changed), "");
}

TEST_F(VhdiImageTest, UnusableImagesAndParentsAreRefusedWithTheirReason) {
  ASSERT_EQ(convert(floppy, "parent.vhd", {"-O", "vpc"}), "");
  const std::vector<std::uint8_t> raw = fileBytes(floppy);
  writeDifferencingVhd(work.path("orphan.vhd"), work.path("parent.vhd"), "gone.vhd", raw, raw);
  writeDifferencingVhd(work.path("self.vhd"), work.path("parent.vhd"), "self.vhd", raw, raw);
  ASSERT_EQ(::mkfifo(work.path("fifo.vhd").c_str(), 0600), 0);
  writeDifferencingVhd(work.path("piped.vhd"), work.path("parent.vhd"), "fifo.vhd", raw, raw);
  writeDifferencingVhd(work.path("stranger.vhd"), work.path("parent.vhd"), "parent.vhd", raw, raw,
                       true);
  std::vector<std::uint8_t> truncated = fileBytes(work.path("parent.vhd"));
  truncated.resize(1024);
  writeBytes(work.path("truncated.vhd"), truncated);

  struct Case {
    const char* name;
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"missing parent", "orphan.vhd",
       " is a differencing VHD image whose parent gone.vhd is missing or not a regular file"},
      {"parent that is a FIFO", "piped.vhd",
       " is a differencing VHD image whose parent fifo.vhd is missing or not a regular file"},
      {"parent of another disk", "stranger.vhd",
       " is a differencing VHD image whose parent " + work.path("parent.vhd") +
           " is another disk (its identifier differs)"},
      {"image that is its own parent", "self.vhd",
       " is a VHD image whose chain of parents is deeper than 16"},
      {"truncated", "truncated.vhd",
       " is a VHD image that is damaged or truncated: its header, footer or block table cannot "
       "be read"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    DriveOpening opening = openDrive(work.path(row.file));
    EXPECT_EQ(opening.drive, nullptr);
    std::string shown = row.file == "self.vhd" ? work.path("self.vhd") : work.path(row.file);
    EXPECT_EQ(opening.error, shown + row.error);
  }
}

// A parent swapped for a FIFO after it was found to be a regular file, as a
// racing writer could: the open neither waits on the FIFO nor reads the file
// moved away.
std::string swappedParent;
void swapForFifo(const std::string& path) {
  if (path != swappedParent) return;
  std::filesystem::rename(path, path + ".away");
  ::mkfifo(path.c_str(), 0600);
}

TEST_F(VhdiImageTest, ParentSwappedForAFifoBeforeItsOpenIsRefusedWithoutHanging) {
  ASSERT_EQ(convert(floppy, "parent.vhd", {"-O", "vpc"}), "");
  const std::vector<std::uint8_t> raw = fileBytes(floppy);
  writeDifferencingVhd(work.path("child.vhd"), work.path("parent.vhd"), "parent.vhd", raw, raw);
  swappedParent = work.path("parent.vhd");
  const std::string outcome = fixture::outcomeWithin(60, [&] {
    setFoundBesideHookForTest(swapForFifo);
    return openDrive(work.path("child.vhd")).error;
  });
  EXPECT_EQ(outcome, work.path("child.vhd") + " is a differencing VHD image whose parent " +
                         work.path("parent.vhd") + " cannot be opened");
}

}  // namespace
}  // namespace kelmora::platform
