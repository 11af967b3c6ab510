// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora itself on drives held in containers (virtual-machine disks,
// forensic images, archives) made by the real tools from a raw FAT image:
// each gives the same report, cell for cell, as the raw original, and a
// damaged one gives one line on standard error and exit status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/container_fixture.h"
#include "testing/expected_screens.h"
#include "testing/program_run.h"

namespace {

namespace fs = std::filesystem;
namespace fixture = kelmora::testing;

// Collects the bare names of a folder's direct entries; files inside subfolders are not listed.
// Directory iteration has no fixed order, so a set is used to make two listings comparable with
// ==. A folder that does not exist makes directory_iterator throw.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// GoogleTest builds a new fixture object for each test, so both tests start from their own work
// tree with freshly made raw images. Case folders sit directly under its root, which is why the
// commands in the tables can reach the images as ../floppy.img and ../disk.img.
class ContainerDrive : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, and GoogleTest then skips the test body, so no case runs
  // against a raw image that was not made.
  void SetUp() override {
    // The data file goes in the root of the work tree, the same directory run() hands to
    // runProgram. copy_file throws if the source is missing.
    fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT",
                  fs::path(work.root()) / "KELMORA.DAT");
    // The helpers return an empty string on success, so comparing with "" prints their error text
    // on failure. The two file names are fixed by the command tables below.
    ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
    ASSERT_EQ(fixture::makeSmallHardDisk(work.path("disk.img")), "");
  }

  // Makes a case's files in a folder of its own with a shell command line
  // (the raw images are ../floppy.img and ../disk.img); "" when made.
  std::string make(const std::string& folder, const std::string& commands) {
    fs::create_directories(fs::path(work.root()) / folder);
    return fixture::runShell((fs::path(work.root()) / folder).string(), commands);
  }

  // Runs the program with A: set to the given drive setting, which is an image path plus any entry
  // or partition suffix. Screen mode and DOS version are the same for raw images and containers,
  // so a difference in output comes from the drive alone.
  kelmora::testing::ProgramRun run(const std::string& drive) {
    return kelmora::testing::runProgram(
        std::string(KELMORA_BINARY_DIR) + "/kelmora", {"A:"},
        {{"KELMORA_SCREEN", "cells"}, {"KELMORA_DOS_VERSION", "3.30"}, {"KELMORA_DRIVE_A", drive}},
        "", work.root());
  }

  fixture::TempTree work;
};

struct Container {
  const char* name;
  const char* tool;      // the tool that makes it, to skip when it is truly absent
  const char* commands;  // run in the case's folder
  const char* setting;   // the drive setting, relative to the case's folder
  // Must agree with the image used in commands: it selects which raw report the result is compared
  // with.
  bool hardDisk;         // made from disk.img rather than floppy.img
};

// In a setting, # names an entry of an archive and @ a partition, so two.zip#disk.img@1 is
// partition 1 of disk.img inside two.zip. Commands are chained with && so that a failing step
// fails the row. Intermediate files are removed (rm, zip -m) where only the container should
// remain, but a snapshot's base file has to stay beside it. The test -f s.E02 proves that the EWF
// image really was split.
const Container kContainers[] = {
    {"dynamic VHD", "qemu-img", "qemu-img convert -O vpc -o subformat=dynamic ../floppy.img d.vhd",
     "d.vhd", false},
    {"fixed VHD", "qemu-img", "qemu-img convert -O vpc -o subformat=fixed ../floppy.img f.vhd",
     "f.vhd", false},
    {"VHDX", "qemu-img", "qemu-img convert -O vhdx ../floppy.img d.vhdx", "d.vhdx", false},
    {"partitioned VHD, partition named", "qemu-img", "qemu-img convert -O vpc ../disk.img d.vhd",
     "d.vhd@1", true},
    {"monolithic sparse VMDK", "qemu-img", "qemu-img convert -O vmdk ../floppy.img s.vmdk",
     "s.vmdk", false},
    {"monolithic flat VMDK", "qemu-img",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat ../floppy.img f.vmdk", "f.vmdk", false},
    {"stream-optimized VMDK", "qemu-img",
     "qemu-img convert -O vmdk -o subformat=streamOptimized ../floppy.img o.vmdk", "o.vmdk", false},
    {"split sparse VMDK", "qemu-img",
     "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse ../disk.img t.vmdk", "t.vmdk",
     true},
    {"VMDK snapshot over its parent", "qemu-img",
     "qemu-img convert -O vmdk ../floppy.img base.vmdk && "
     "qemu-img create -q -f vmdk -b base.vmdk -F vmdk snap.vmdk",
     "snap.vmdk", false},
    {"QCOW version 1", "qemu-img", "qemu-img convert -O qcow ../floppy.img q.qcow", "q.qcow",
     false},
    {"QCOW2", "qemu-img", "qemu-img convert -O qcow2 -o compat=0.10 ../floppy.img q.qcow2",
     "q.qcow2", false},
    {"QCOW2 version 3, zlib-compressed", "qemu-img",
     "qemu-img convert -c -O qcow2 ../disk.img c.qcow2", "c.qcow2", true},
    {"QCOW2 child over its backing file", "qemu-img",
     "qemu-img convert -O qcow2 ../floppy.img base.qcow2 && "
     "qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 child.qcow2",
     "child.qcow2", false},
    {"EWF in one segment", "ewfacquire", "ewfacquire -u -q -t e ../floppy.img", "e.E01", false},
    {"EWF in segments", "ewfacquire",
     "ewfacquire -u -q -c none -S 1048576 -t s ../floppy.img && test -f s.E02", "s.E01", false},
    {"zip", "zip", "zip -q f.zip ../floppy.img", "f.zip", false},
    {"zip entry named, partition named", "zip",
     "cp ../floppy.img ../disk.img . && zip -q two.zip floppy.img disk.img && rm *.img",
     "two.zip#disk.img@1", true},
    {"7z", "7z", "7z a -bd -bso0 f.7z ../floppy.img", "f.7z", false},
    {"tar", "tar", "tar -cf f.tar -C .. floppy.img", "f.tar", false},
    {"gzip", "gzip", "gzip -c ../floppy.img > floppy.img.gz", "floppy.img.gz", false},
    {"xz", "xz", "xz -c ../floppy.img > floppy.img.xz", "floppy.img.xz", false},
    {"bzip2", "bzip2", "bzip2 -c ../floppy.img > floppy.img.bz2", "floppy.img.bz2", false},
    {"gzipped tar", "tar", "tar -czf f.tgz -C .. floppy.img", "f.tgz", false},
    {"dynamic VHD in a zip", "zip",
     "qemu-img convert -O vpc ../floppy.img d.vhd && zip -q -m v.zip d.vhd", "v.zip", false},
    {"QCOW2 in a 7z", "7z",
     "qemu-img convert -O qcow2 ../disk.img q.qcow2 && 7z a -bd -bso0 q.7z q.qcow2 && rm q.qcow2",
     "q.7z@1", true},
    {"VDI in a zip", "zip", "qemu-img convert -O vdi ../floppy.img d.vdi && zip -q -m v.zip d.vdi",
     "v.zip", false},
    {"ImageDisk in an xz stream", "dsktrans",
     "dsktrans -itype raw -otype imd ../floppy.img f.imd >/dev/null && xz f.imd", "f.imd.xz",
     false},
    {"sparse VMDK gzipped", "gzip", "qemu-img convert -O vmdk ../floppy.img s.vmdk && gzip s.vmdk",
     "s.vmdk.gz", false},
};

// The raw images are run first, and their results serve as the expected values for the whole
// table.
TEST_F(ContainerDrive, EveryContainerGivesTheReportOfItsRawOriginal) {
  const kelmora::testing::ProgramRun floppy = run(work.path("floppy.img"));
  ASSERT_EQ(floppy.status, 0) << floppy.err;
  // Checks the baseline itself: without this, a container and a raw image that gave the same wrong
  // report would still pass.
  ASSERT_NE(floppy.out.find(kelmora::testing::allClearLine("PC-DOS", "3.3")), std::string::npos)
      << floppy.out;
  const kelmora::testing::ProgramRun disk = run(work.path("disk.img"));
  ASSERT_EQ(disk.status, 0) << disk.err;
  int index = 0;
  for (const Container& row : kContainers) {
    SCOPED_TRACE(row.name);
    // ADD_FAILURE is not fatal: a missing tool fails the test, but the remaining rows still run.
    if (!fixture::haveTool(row.tool)) {
      ADD_FAILURE() << row.tool << " is not installed; bash scripts/test.sh installs it";
      continue;
    }
    // The number advances only for rows whose tool is present, so it can differ from the row's
    // position. Without ewfacquire, the plain zip row, sixteenth in the table, uses case13 instead
    // of case15.
    const std::string folder = "case" + std::to_string(index++);
    // Fatal, unlike the checks below: a container that cannot be made ends the test, and later
    // rows are not run.
    ASSERT_EQ(make(folder, row.commands), "");
    // Taken after the commands and before the program runs, so files made by the tools, such as
    // base.vmdk or s.E02, are already counted and any new name comes from the program.
    const std::set<std::string> before = namesIn(fs::path(work.root()) / folder);
    const kelmora::testing::ProgramRun result = run(work.path(folder + "/" + row.setting));
    const kelmora::testing::ProgramRun& raw = row.hardDisk ? disk : floppy;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, raw.status);
    EXPECT_EQ(result.out, raw.out);
    // Compares names only, so it notices files added or removed but not changed contents.
    EXPECT_EQ(namesIn(fs::path(work.root()) / folder), before) << "files made beside the image";
  }
}

struct Damaged {
  const char* name;
  const char* tool;
  const char* commands;
  const char* setting;
  // Starts right where the setting ends. For a fault inside an archive it therefore begins with
  // the entry: v.zip followed by "#cut.vhd is a VHD image".
  const char* error;  // after "kelmora: KELMORA_DRIVE_A: " and the image's path
};

// Each row makes a sound image and then spoils it, or makes one of a kind that is refused. For the
// VHDX, dd skips one 64 KiB block and zeroes the next two, bytes 65536 to 196607, while
// conv=notrunc keeps the rest. The LUKS row tries qemu-img twice, then falls back to writing the
// big-endian number 2 at byte 32 of a plain QCOW2 header.
const Damaged kDamaged[] = {
    {"VHD cut short", "qemu-img",
     "qemu-img convert -O vpc ../floppy.img full.vhd && head -c 1024 full.vhd > cut.vhd", "cut.vhd",
     " is a VHD image that is damaged or truncated: its header, footer or block table cannot be "
     "read"},
    {"VHDX with its headers zeroed", "qemu-img",
     "qemu-img convert -O vhdx ../floppy.img z.vhdx && "
     "dd if=/dev/zero of=z.vhdx bs=65536 seek=1 count=2 conv=notrunc 2>/dev/null",
     "z.vhdx", " is a VHDX image whose headers are both damaged"},
    {"VMDK whose extent is missing", "qemu-img",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat ../floppy.img f.vmdk && rm f-flat.vmdk",
     "f.vmdk", " is a VMDK image whose extent f-flat.vmdk is missing or not a regular file"},
    {"QCOW2 with zstd compression", "qemu-img",
     "qemu-img convert -c -O qcow2 -o compression_type=zstd ../floppy.img z.qcow2", "z.qcow2",
     " is a QCOW image with zstd-compressed clusters, which are not read; convert it with zlib "
     "compression or none"},
    {"QCOW2 encrypted with LUKS", "qemu-img",
     // qemu-img times its key derivation and fails on a heavily loaded
     // machine; then the header's encryption method is set as LUKS sets it.
     "luks() { qemu-img convert -O qcow2 --object secret,id=k,data=secret "
     "-o encrypt.format=luks,encrypt.key-secret=k ../floppy.img l.qcow2 2>/dev/null; }; "
     "luks || luks || { qemu-img convert -O qcow2 ../floppy.img l.qcow2 && "
     "printf '\\0\\0\\0\\2' | dd of=l.qcow2 bs=1 seek=32 conv=notrunc 2>/dev/null; }",
     "l.qcow2", " is a QCOW image that is encrypted (LUKS) and cannot be read without its key"},
    {"EWF cut short", "ewfacquire",
     "ewfacquire -u -q -t e ../floppy.img && head -c 100 e.E01 > cut.E01", "cut.E01",
     " is an EWF image that is damaged or truncated, or a segment is missing (1 segment found)"},
    {"zip cut short", "zip",
     "cp ../floppy.img . && zip -q -m f.zip floppy.img && head -c 600 f.zip > cut.zip", "cut.zip",
     "#floppy.img cannot be unpacked: the archive is damaged or truncated"},
    {"VHD in a zip cut short", "zip",
     "qemu-img convert -O vpc ../floppy.img full.vhd && head -c 1024 full.vhd > cut.vhd && "
     "zip -q -m v.zip cut.vhd",
     "v.zip",
     "#cut.vhd is a VHD image that is damaged or truncated: its header, footer or block table "
     "cannot be read"},
};

TEST_F(ContainerDrive, DamagedContainerGivesOneLineOnStandardErrorAndStatusTwo) {
  // The common end of every expected message, including the newline that closes the single line.
  const std::string accepted =
      "; it accepts a host directory, a FAT disk image or a block device\n";
  int index = 0;
  for (const Damaged& row : kDamaged) {
    SCOPED_TRACE(row.name);
    if (!fixture::haveTool(row.tool)) {
      ADD_FAILURE() << row.tool << " is not installed; bash scripts/test.sh installs it";
      continue;
    }
    const std::string folder = "damaged" + std::to_string(index++);
    ASSERT_EQ(make(folder, row.commands), "");
    // The same string is given to the program and built into the expected message, since the error
    // repeats the path as it was set.
    const std::string image = work.path(folder + "/" + row.setting);
    const kelmora::testing::ProgramRun result = run(image);
    EXPECT_EQ(result.status, 2);
    // Nothing may reach standard output, so a report begun before the damage was noticed would
    // fail here.
    EXPECT_EQ(result.out, "");
    // Compares the whole of standard error, so an extra line or a missing newline fails as well as
    // a wrong text.
    EXPECT_EQ(result.err, "kelmora: KELMORA_DRIVE_A: " + image + row.error + accepted);
  }
}

}  // namespace
