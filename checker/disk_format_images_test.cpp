// SPDX-License-Identifier: GPL-3.0-or-later
// The kelmora program on the disk image formats it reads itself (VDI, and the
// floppy archives ImageDisk, TeleDisk and CopyQM), each made by the real
// tools (qemu-img, dsktrans) from a raw FAT image: the
// report is the raw image's, and its lines show the files as mdir lists them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/fat_image_fixture.h"
#include "testing/floppy_archive_fixture.h"
#include "testing/image_bytes.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace {

using kelmora::testing::ProgramRun;
using kelmora::testing::TempTree;

const char kData[] =
    "PC-DOS,3.3,25307,03/17/87,12:00:00,22100,03/18/87,12:00:00,30159,03/17/87,12:00:00,77566,"
    "IBMBIO.COM,IBMDOS.COM\r\nEND,99,0,,,0,,,0,,,0,,\r\n";

// The three system files; IBMDOS.COM is a byte longer than the table says,
// so the report has both found lines and a complaint.
const std::vector<kelmora::testing::ImageFile> kSystem = {
    {"COMMAND.COM", 25307, {1987, 3, 17, 12, 0, 0}, 0x20},
    {"IBMBIO.COM", 22100, {1987, 3, 18, 12, 0, 0}, 0x27},
    {"IBMDOS.COM", 30160, {1987, 3, 17, 12, 0, 0}, 0x27},
};

class DiskFormatImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::FILE* data = std::fopen(scratch_.path("KELMORA.DAT").c_str(), "wb");
    ASSERT_NE(data, nullptr);
    std::fputs(kData, data);
    std::fclose(data);
  }

  ProgramRun run(const std::string& drive) {
    return kelmora::testing::runProgram(
        std::string(KELMORA_BINARY_DIR) + "/kelmora", {"A:"},
        {{"KELMORA_SCREEN", "cells"}, {"KELMORA_DOS_VERSION", "3.30"}, {"KELMORA_DRIVE_A", drive}},
        "\n", scratch_.path(""));
  }

  // The report's rows, trailing empty rows cut.
  std::vector<std::string> report(const ProgramRun& run) {
    std::vector<kelmora::testing::CellsDump> dumps = kelmora::testing::parseCellsDumps(run.out);
    std::vector<std::string> rows;
    for (const auto& dump : dumps) rows.insert(rows.end(), dump.rows.begin(), dump.rows.end());
    return rows;
  }

  // The found lines the report must hold for what mdir lists in the raw image's root.
  std::vector<std::string> foundLinesFromMdir(const std::string& raw) {
    std::vector<kelmora::testing::ListedEntry> listed;
    EXPECT_EQ(kelmora::testing::listDirectory(raw, "", listed), "");
    std::vector<std::string> lines;
    for (const kelmora::testing::ImageFile& file : kSystem) {
      for (const kelmora::testing::ListedEntry& entry : listed) {
        if (entry.name != file.path) continue;
        char line[80];
        std::snprintf(
            line, sizeof line, "Found: %s, %u bytes, %02d/%02d/%02d %02d:%02d:", entry.name.c_str(),
            entry.size, entry.month, entry.day, entry.year % 100, entry.hour, entry.minute);
        lines.push_back(line);
      }
    }
    EXPECT_EQ(lines.size(), kSystem.size());
    return lines;
  }

  TempTree scratch_;
};

struct Conversion {
  const char* name;
  std::vector<std::string> command;  // RAW and IMAGE stand for the two paths
  const char* suffix;                // a partition suffix for the drive setting
};

std::vector<std::string> filledIn(std::vector<std::string> command, const std::string& raw,
                                  const std::string& image) {
  for (std::string& word : command) {
    if (word == "RAW") word = raw;
    if (word == "IMAGE") word = image;
  }
  return command;
}

TEST_F(DiskFormatImages, EveryFormatGivesTheReportOfItsRawOriginal) {
  const std::string floppy = scratch_.path("floppy.img");
  ASSERT_EQ(kelmora::testing::makeFloppyImage(floppy, kSystem), "");
  // A few-MiB hard disk: the files in a FAT16 volume in the second partition.
  const std::string disk = scratch_.path("disk.img");
  ASSERT_EQ(kelmora::testing::makePartitionedImage(
                disk, 4, "start=63, size=63, type=83\nstart=126, size=8066, type=6\n"),
            "");
  kelmora::testing::VolumeOptions options;
  options.fatBits = 16;
  options.sizeKiB = 4033;
  options.extraArguments = {"-s", "1"};
  ASSERT_EQ(kelmora::testing::formatPartition(disk, 126, options, kSystem), "");

  const Conversion conversions[] = {
      {"dynamic VDI", {"qemu-img", "convert", "-O", "vdi", "RAW", "IMAGE"}, ""},
      {"fixed VDI", {"qemu-img", "convert", "-O", "vdi", "-o", "static=on", "RAW", "IMAGE"}, ""},
      {"partitioned dynamic VDI", {"qemu-img", "convert", "-O", "vdi", "RAW", "IMAGE"}, "@2"},
      {"ImageDisk", {"dsktrans", "-itype", "raw", "-otype", "imd", "RAW", "IMAGE"}, ""},
      {"TeleDisk", {"dsktrans", "-itype", "raw", "-otype", "tele", "RAW", "IMAGE"}, ""},
      {"CopyQM", {"dsktrans", "-itype", "raw", "-otype", "copyqm", "RAW", "IMAGE"}, ""},
  };
  std::map<std::string, std::vector<std::string>> rawReports;
  for (const char* suffix : {"", "@2"}) {
    const std::string raw = *suffix == 0 ? floppy : disk;
    const ProgramRun run = this->run(raw + suffix);
    ASSERT_EQ(run.status, 0) << run.err;
    rawReports[suffix] = report(run);
    for (const std::string& line : foundLinesFromMdir(*suffix == 0 ? floppy : disk + "@@64512")) {
      const auto& rows = rawReports[suffix];
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
        return row.rfind(line, 0) == 0;
      })) << line;
    }
  }
  int counter = 0;
  for (const Conversion& conversion : conversions) {
    SCOPED_TRACE(conversion.name);
    const std::string raw = *conversion.suffix == 0 ? floppy : disk;
    const std::string image = scratch_.path("image" + std::to_string(counter++));
    ASSERT_EQ(kelmora::testing::runTool(filledIn(conversion.command, raw, image)), "");
    const ProgramRun run = this->run(image + conversion.suffix);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(report(run), rawReports[conversion.suffix]);
  }
}

TEST_F(DiskFormatImages, FloppyArchivesWithAnExtraTrackGiveTheFloppysReport) {
  // The track past the last cylinder that archives of copy-protected floppies
  // hold, added to what dsktrans writes: the floppy reads as it is.
  const std::string floppy = scratch_.path("floppy.img");
  ASSERT_EQ(kelmora::testing::makeFloppyImage(floppy, kSystem), "");
  const ProgramRun rawRun = this->run(floppy);
  ASSERT_EQ(rawRun.status, 0) << rawRun.err;
  const kelmora::testing::FloppyTrack extra = kelmora::testing::extraTrack();
  struct Archive {
    const char* type;
    std::vector<std::uint8_t> record;
    std::size_t beforeEnd;  // bytes of the end mark the record goes before
  };
  const Archive archives[] = {
      {"imd", kelmora::testing::imageDiskTrack(extra), 0},
      {"tele", kelmora::testing::teleDiskTrack(extra), 4},
  };
  for (const Archive& archive : archives) {
    SCOPED_TRACE(archive.type);
    const std::string image = scratch_.path(std::string("extra.") + archive.type);
    ASSERT_EQ(kelmora::testing::archiveFloppy(floppy, archive.type, image), "");
    std::vector<std::uint8_t> bytes = kelmora::testing::fileBytes(image);
    bytes.insert(bytes.end() - static_cast<std::ptrdiff_t>(archive.beforeEnd),
                 archive.record.begin(), archive.record.end());
    kelmora::testing::writeBytes(image, bytes);
    const ProgramRun run = this->run(image);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(report(run), report(rawRun));
  }
}

TEST_F(DiskFormatImages, DamagedContainerGivesOneLineAndStatusTwo) {
  const std::string floppy = scratch_.path("floppy.img");
  ASSERT_EQ(kelmora::testing::makeFloppyImage(floppy, kSystem), "");
  const std::string image = scratch_.path("cut.vdi");
  ASSERT_EQ(kelmora::testing::runTool({"qemu-img", "convert", "-O", "vdi", floppy, image}), "");
  std::vector<std::uint8_t> bytes = kelmora::testing::fileBytes(image);
  bytes.resize(0x180);
  kelmora::testing::writeBytes(image, bytes);
  const ProgramRun run = this->run(image);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kelmora: KELMORA_DRIVE_A: " + image +
                         " is a VDI image whose header is cut short; it accepts a host directory, "
                         "a FAT disk image or a block device\n");
}

}  // namespace
