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
#include "testing/program_run.h"

namespace {

namespace fs = std::filesystem;
namespace fixture = kelmora::testing;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class ContainerDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT",
                  fs::path(work.root()) / "KELMORA.DAT");
    ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
    ASSERT_EQ(fixture::makeSmallHardDisk(work.path("disk.img")), "");
  }

  // Makes a case's files in a folder of its own with a shell command line
  // (the raw images are ../floppy.img and ../disk.img); "" when made.
  std::string make(const std::string& folder, const std::string& commands) {
    fs::create_directories(fs::path(work.root()) / folder);
    return fixture::runShell((fs::path(work.root()) / folder).string(), commands);
  }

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
  bool hardDisk;         // made from disk.img rather than floppy.img
};

const Container kContainers[] = {
    {"dynamic VHD", "qemu-img", "qemu-img convert -O vpc -o subformat=dynamic ../floppy.img d.vhd",
     "d.vhd", false},
    {"fixed VHD", "qemu-img", "qemu-img convert -O vpc -o subformat=fixed ../floppy.img f.vhd",
     "f.vhd", false},
    {"VHDX", "qemu-img", "qemu-img convert -O vhdx ../floppy.img d.vhdx", "d.vhdx", false},
    {"partitioned VHD, partition named", "qemu-img", "qemu-img convert -O vpc ../disk.img d.vhd",
     "d.vhd@1", true},
};

TEST_F(ContainerDrive, EveryContainerGivesTheReportOfItsRawOriginal) {
  const kelmora::testing::ProgramRun floppy = run(work.path("floppy.img"));
  ASSERT_EQ(floppy.status, 0) << floppy.err;
  ASSERT_NE(floppy.out.find("All apears to be well for PC-DOS version 3.3"), std::string::npos)
      << floppy.out;
  const kelmora::testing::ProgramRun disk = run(work.path("disk.img"));
  ASSERT_EQ(disk.status, 0) << disk.err;
  int index = 0;
  for (const Container& row : kContainers) {
    SCOPED_TRACE(row.name);
    if (!fixture::haveTool(row.tool)) {
      ADD_FAILURE() << row.tool << " is not installed; bash scripts/test.sh installs it";
      continue;
    }
    const std::string folder = "case" + std::to_string(index++);
    ASSERT_EQ(make(folder, row.commands), "");
    const std::set<std::string> before = namesIn(fs::path(work.root()) / folder);
    const kelmora::testing::ProgramRun result = run(work.path(folder + "/" + row.setting));
    const kelmora::testing::ProgramRun& raw = row.hardDisk ? disk : floppy;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, raw.status);
    EXPECT_EQ(result.out, raw.out);
    EXPECT_EQ(namesIn(fs::path(work.root()) / folder), before) << "files made beside the image";
  }
}

struct Damaged {
  const char* name;
  const char* tool;
  const char* commands;
  const char* setting;
  const char* error;  // after "KELMORA_DRIVE_A: " and the image's path
};

const Damaged kDamaged[] = {
    {"VHD cut short", "qemu-img",
     "qemu-img convert -O vpc ../floppy.img full.vhd && head -c 1024 full.vhd > cut.vhd", "cut.vhd",
     " is a VHD image that is damaged or truncated: its header, footer or block table cannot be "
     "read"},
    {"VHDX with its headers zeroed", "qemu-img",
     "qemu-img convert -O vhdx ../floppy.img z.vhdx && "
     "dd if=/dev/zero of=z.vhdx bs=65536 seek=1 count=2 conv=notrunc 2>/dev/null",
     "z.vhdx",
     " is a VHDX image that is damaged or truncated: its header, footer or block table cannot be "
     "read"},
};

TEST_F(ContainerDrive, DamagedContainerGivesOneLineOnStandardErrorAndStatusTwo) {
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
    const std::string image = work.path(folder + "/" + row.setting);
    const kelmora::testing::ProgramRun result = run(image);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "KELMORA_DRIVE_A: " + image + row.error + accepted);
  }
}

}  // namespace
