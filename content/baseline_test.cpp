// SPDX-License-Identifier: GPL-3.0-or-later
// Baselines of volumes made by the real tools: the lines as written, the
// round trip, each state of the comparison after a change made with mtools
// and dd, and the parser's errors.
#include "content/baseline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/digest.h"
#include "testing/container_fixture.h"
#include "testing/content_fixture.h"
#include "testing/fat_image_fixture.h"
#include "testing/image_bytes.h"
#include "testing/temp_tree.h"

namespace kelmora::content {
namespace {

// Builds FAT images and a folder in a scratch directory, takes baselines of them, and checks the
// written lines, the parsed result and the comparison with a volume. Expected digests come from
// test helpers that work on the image file itself, not from the entries under test. A typical test
// makes an image, opens it through openOne, takes a baseline and carries it through text and back
// before comparing. The parser's error cases need no volume and run without the fixture.
const std::vector<std::string> kPcDos = {"COMMAND.COM", "IBMBIO.COM", "IBMDOS.COM"};
const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Gives only the first volume found at the path. EXPECT_EQ reports an opening error but does not
// stop the test, so the result can be null and a caller has to check it before dereferencing.
std::unique_ptr<Volume> openOne(const std::string& path) {
  VolumesOpening opening = openVolumes(path);
  EXPECT_EQ(opening.error, "");
  if (opening.volumes.empty()) return nullptr;
  return std::move(opening.volumes[0]);
}

// Splits at line breaks and drops them, so the last line has to end in one too. An empty line in
// the middle is kept: "a\n\nb\n" gives three lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// GoogleTest constructs this fixture anew for each test, so no test sees another's images.
class BaselineTest : public ::testing::Test {
 protected:
  // The image has the same name on each call, because the shell lines of the change cases address
  // it as floppy.img. EXPECT_EQ is used since a fatal assertion cannot stand in a function that
  // returns a value.
  std::string floppy() const {
    const std::string image = temp_.path("floppy.img");
    EXPECT_EQ(testing::makeFloppyImage(image, testing::containerTestFiles(), "KELMORA"), "");
    return image;
  }

  // Runs a shell line in the scratch folder.
  void shell(const std::string& line) const {
    // An empty result means the line succeeded. A failed assertion leaves this helper only; the
    // calling test goes on.
    ASSERT_EQ(testing::runShell(temp_.root(), line), "");
  }

  testing::TempTree temp_;
};

TEST_F(BaselineTest, LinesOfAFloppyAsWrittenAndReadBack) {
  const std::string image = floppy();
  std::unique_ptr<Volume> volume = openOne(image);
  ASSERT_NE(volume, nullptr);
  const Baseline taken = takeBaseline(*volume, kPcDos);
  // The source line goes into the text but has no field in Baseline, which is why the parsed
  // baseline can still equal the taken one below.
  const std::string text = baselineText(taken, image);
  // The boot sector has the extended signature: its block ends at 3Eh.
  const std::vector<std::string> expected = {
      "kelmora-baseline 1",
      "# taken from " + image,
      "file COMMAND.COM size=25307 date=03/17/87 time=12:00:00 attributes=---A sha256=" +
          testing::mcopyDigest(image, "COMMAND.COM"),
      "file IBMBIO.COM size=22100 date=03/18/87 time=12:00:00 attributes=RHS- sha256=" +
          testing::mcopyDigest(image, "IBMBIO.COM"),
      "file IBMDOS.COM size=30159 date=03/17/87 time=12:00:00 attributes=RHS- sha256=" +
          testing::mcopyDigest(image, "IBMDOS.COM"),
      "boot-code sha256=" + testing::rangesDigest(image, {{0, 3}, {0x3E, 510}}),
      "boot-bpb sha256=" + testing::rangesDigest(image, {{0x0B, 0x3E}}),
  };
  // Comparing the whole list also fixes the order and the number of lines: a surplus record would
  // fail here as well as a wrong one.
  EXPECT_EQ(linesOf(text), expected);

  const BaselineReading read = parseBaseline(text, "floppy.baseline");
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(*read.baseline, taken);
  for (const BaselineComparison& item : compareBaseline(*read.baseline, *volume, kPcDos)) {
    EXPECT_EQ(item.state, BaselineState::Same) << item.item << ": " << item.detail;
  }
}

// One offset ends the parameter block and starts the second run of the code area, so a wrong end
// alters both digests. The ranges are half-open: {0, 3} is bytes 0 to 2, and bytes 3 to 10 as well
// as the signature at 510 belong to neither digest.
TEST_F(BaselineTest, TheParameterBlockEndsWhereItsFormSays) {
  struct Case {
    const char* name;
    testing::VolumeOptions options;
    std::size_t bpbEnd;
  };
  const Case cases[] = {
      {"Fat16Extended", {16, 16 * 1024, "SIXTEEN", {"-s", "4"}}, 0x3E},
      {"Fat32", {32, 40 * 1024, "THIRTYTWO", {"-s", "1"}}, 0x5A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = temp_.path(std::string(c.name) + ".img");
    ASSERT_EQ(testing::makeVolumeImage(image, c.options, {}), "");
    std::unique_ptr<Volume> volume = openOne(image);
    ASSERT_NE(volume, nullptr);
    const Baseline taken = takeBaseline(*volume, {});
    // With no file names asked for, only the boot records remain: the code first, then the
    // parameter block. An image without partitions adds nothing more.
    ASSERT_EQ(taken.entries.size(), 2u);
    EXPECT_EQ(taken.entries[0].sha256, testing::rangesDigest(image, {{0, 3}, {c.bpbEnd, 510}}));
    EXPECT_EQ(taken.entries[1].sha256, testing::rangesDigest(image, {{0x0B, c.bpbEnd}}));
  }
}

TEST_F(BaselineTest, APartitionedDiskAddsTheMasterBootRecord) {
  const std::string image = temp_.path("disk.img");
  ASSERT_EQ(testing::makeSmallHardDisk(image), "");
  std::unique_ptr<Volume> volume = openOne(image);
  ASSERT_NE(volume, nullptr);
  const std::vector<std::string> lines = linesOf(baselineText(takeBaseline(*volume, {}), image));
  // Byte offset of the partition's boot sector: sector 2048 times 512 is 1048576. The boot ranges
  // are shifted by it, while the master boot record's ranges count from the start of the disk.
  // Bytes 440 to 445, between its code and its table, are in neither digest.
  const std::size_t boot = 2048 * 512;
  const std::vector<std::string> expected = {
      "kelmora-baseline 1",
      "# taken from " + image,
      "boot-code sha256=" +
          testing::rangesDigest(image, {{boot, boot + 3}, {boot + 0x3E, boot + 510}}),
      "boot-bpb sha256=" + testing::rangesDigest(image, {{boot + 0x0B, boot + 0x3E}}),
      "mbr-code sha256=" + testing::rangesDigest(image, {{0, 440}}),
      "partition-table sha256=" + testing::rangesDigest(image, {{446, 510}}),
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(BaselineTest, EachChangeGivesItsState) {
  struct Case {
    const char* name;
    std::string change;  // a shell line run in the folder of floppy.img
    // Passed as the names to look for now. Recorded files are compared even when not listed here:
    // with IO.SYS added, the IBM files stay the same and are not reported. MSDOS.SYS, listed but
    // neither recorded nor on the volume, gives no item either.
    std::vector<std::string> currentNames;
    std::vector<BaselineComparison> expected;  // the items not the same
  };
  // A shell assignment before a command holds for that command alone, so the prefix is repeated
  // for each mtools call. Pointing MTOOLSRC at /dev/null keeps a user's own mtools settings out.
  const std::string mtools = "MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1 ";
  // Each change is aimed at one kind of difference. The string written at offset 1000 lies inside
  // the 25307 bytes of COMMAND.COM, and notrunc and the restored stamp leave only the digest to
  // differ. Offset 200 falls in the code area (62 to 509), offset 26 in the parameter block (11 to
  // 61), so each of those touches one boot record and not the other.
  const Case cases[] = {
      {"Unchanged", "true", kPcDos, {}},
      {"EicarWrittenIntoCommandComKeepingSizeAndStamps",
       mtools +
           "mcopy -m -n -i floppy.img ::/COMMAND.COM cmd && touch -r cmd stamp && "
           "printf '%s' '" +
           std::string(kEicar) +
           "' | dd of=cmd bs=1 seek=1000 conv=notrunc 2>/dev/null && touch -r stamp cmd && " +
           mtools + "mcopy -m -o -i floppy.img cmd ::/COMMAND.COM",
       kPcDos,
       {{"COMMAND.COM", BaselineState::Changed, "the content differs (SHA-256)"}}},
      {"AttributesAndDate",
       mtools + "mattrib -i floppy.img +r ::/COMMAND.COM && " + mtools +
           "mcopy -n -i floppy.img ::/COMMAND.COM cmd && touch -d '1990-01-02 03:04:06' cmd && " +
           mtools + "mattrib -i floppy.img -r ::/COMMAND.COM && " + mtools +
           "mcopy -m -o -i floppy.img cmd ::/COMMAND.COM && " + mtools +
           "mattrib -i floppy.img +r ::/COMMAND.COM",
       kPcDos,
       {{"COMMAND.COM", BaselineState::Changed,
         "date was 03/17/87, now 01/02/90; time was 12:00:00, now 03:04:06; attributes were "
         "---A, now R--A"}}},
      {"SystemFileDeleted",
       mtools + "mattrib -i floppy.img -r -h -s ::/IBMDOS.COM && " + mtools +
           "mdel -i floppy.img ::/IBMDOS.COM",
       kPcDos,
       {{"IBMDOS.COM", BaselineState::Missing, "not in the root now"}}},
      {"OtherSystemFilesAdded",
       "head -c 4000 /dev/zero > io && " + mtools + "mcopy -i floppy.img io ::/IO.SYS",
       {"COMMAND.COM", "IO.SYS", "MSDOS.SYS"},
       {{"IO.SYS", BaselineState::New, "not in the baseline"}}},
      {"BootCodeOverwritten",
       "printf 'XYZ' | dd of=floppy.img bs=1 seek=200 conv=notrunc 2>/dev/null",
       kPcDos,
       {{"boot-code", BaselineState::Changed, "the bytes differ (SHA-256)"}}},
      {"ParameterBlockChanged",
       "printf '\\003' | dd of=floppy.img bs=1 seek=26 conv=notrunc 2>/dev/null",
       kPcDos,
       {{"boot-bpb", BaselineState::Changed, "the bytes differ (SHA-256)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = floppy();
    std::unique_ptr<Volume> before = openOne(image);
    ASSERT_NE(before, nullptr);
    // The baseline goes through its text form here, so the comparison works on what a baseline
    // file would hold.
    const BaselineReading recorded =
        parseBaseline(baselineText(takeBaseline(*before, kPcDos), image), "b");
    ASSERT_EQ(recorded.error, "");
    // The first volume is released before the tools write to its image, and the image is opened
    // again afterwards, so the comparison uses nothing that `before` may have held.
    before.reset();
    shell(c.change);
    std::unique_ptr<Volume> after = openOne(image);
    ASSERT_NE(after, nullptr);
    std::vector<BaselineComparison> notSame;
    for (const BaselineComparison& item :
         compareBaseline(*recorded.baseline, *after, c.currentNames)) {
      if (item.state != BaselineState::Same) notSame.push_back(item);
    }
    // Has to be fatal: the loop below indexes both lists with one counter.
    ASSERT_EQ(notSame.size(), c.expected.size());
    for (std::size_t i = 0; i < notSame.size(); ++i) {
      EXPECT_EQ(notSame[i].item, c.expected[i].item);
      EXPECT_EQ(notSame[i].state, c.expected[i].state);
      EXPECT_EQ(notSame[i].detail, c.expected[i].detail);
    }
  }
}

TEST_F(BaselineTest, WhatCannotBeReadIsSaidInItsLine) {
  const std::string image = floppy();
  std::vector<std::uint8_t> bytes = testing::fileBytes(image);
  const std::size_t entry = testing::rootEntryOffset(bytes, "COMMAND COM");
  ASSERT_NE(entry, 0u);
  // The entry's first cluster is a little-endian word at offset 26. Breaking the chain at first +
  // 2 relies on the file lying in consecutive clusters; a FAT entry of 0 means a free cluster, so
  // the chain never reaches an end mark.
  const auto first = static_cast<std::uint32_t>(bytes[entry + 26] | bytes[entry + 27] << 8);
  testing::setFat12(bytes, first + 2, 0);  // the chain breaks after three clusters
  testing::writeBytes(image, bytes);
  std::unique_ptr<Volume> volume = openOne(image);
  ASSERT_NE(volume, nullptr);
  const Baseline taken = takeBaseline(*volume, {"COMMAND.COM", "IO.SYS"});
  const std::vector<std::string> lines = linesOf(baselineText(taken, image));
  ASSERT_GE(lines.size(), 4u);
  // The directory entry is intact, so size, stamps and attributes are still written; only the
  // digest gives way to the reason. Items start at index 2, after the header and the source line.
  EXPECT_EQ(lines[2],
            "file COMMAND.COM size=25307 date=03/17/87 time=12:00:00 attributes=---A unreadable: "
            "its content cannot be read");
  EXPECT_EQ(lines[3], "file IO.SYS missing");
  const BaselineReading read = parseBaseline(baselineText(taken, image), "b");
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(*read.baseline, taken);
  const std::vector<BaselineComparison> compared =
      compareBaseline(*read.baseline, *volume, {"COMMAND.COM", "IO.SYS"});
  ASSERT_FALSE(compared.empty());
  // The item was already unreadable when recorded, and the two baselines are equal, yet the
  // comparison says Changed: content that cannot be read is not reported as the same.
  EXPECT_EQ(compared[0].state, BaselineState::Changed);
  EXPECT_EQ(compared[0].detail, "cannot be read now: its content cannot be read");
}

TEST_F(BaselineTest, AFolderHasFilesAndNoBootRecords) {
  temp_.directory("drive");
  temp_.file("drive/COMMAND.COM", "shell", 0644, testing::utc(1987, 3, 17, 12, 0, 0));
  std::unique_ptr<Volume> volume = openOne(temp_.path("drive"));
  ASSERT_NE(volume, nullptr);
  const Baseline taken = takeBaseline(*volume, {"COMMAND.COM"});
  ASSERT_EQ(taken.entries.size(), 1u);
  EXPECT_EQ(taken.entries[0].state, BaselineItemState::Present);
  EXPECT_EQ(taken.entries[0].size, 5u);
  const std::string shell = "shell";
  EXPECT_EQ(
      taken.entries[0].sha256,
      digestHex(DigestKind::Sha256,
                std::span(reinterpret_cast<const std::uint8_t*>(shell.data()), shell.size())));
  EXPECT_EQ(taken.entries[0].date, "03/17/87");

  // Compared with a floppy's baseline, the folder lacks every boot record.
  const std::string image = floppy();
  std::unique_ptr<Volume> floppyVolume = openOne(image);
  const Baseline ofFloppy = takeBaseline(*floppyVolume, {"COMMAND.COM"});
  const std::vector<BaselineComparison> compared =
      compareBaseline(ofFloppy, *volume, {"COMMAND.COM"});
  // One file and the floppy's two boot records. Items the folder cannot have are still listed, as
  // missing, because the recorded baseline sets the list.
  ASSERT_EQ(compared.size(), 3u);
  EXPECT_EQ(compared[1].item, "boot-code");
  EXPECT_EQ(compared[1].state, BaselineState::Missing);
  EXPECT_EQ(compared[1].detail, "the volume has no boot sector now");
}

TEST(BaselineParse, ErrorsNameTheFileAndLine) {
  const std::string sha(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"Empty", "", "b.txt:0: not a baseline: the file is empty"},
      {"WrongFirstLine", "kelmora-baseline 2\n",
       "b.txt:1: not a baseline: the first line is not \"kelmora-baseline 1\""},
      {"UnknownItem", "kelmora-baseline 1\n# note\nsector sha256=" + sha + "\n",
       "b.txt:3: \"sector\" is no item of a baseline"},
      {"ShortDigest", "kelmora-baseline 1\nboot-code sha256=abc\n",
       "b.txt:2: sha256 needs 64 lower-case hexadecimal digits"},
      {"FileWithoutEntry", "kelmora-baseline 1\nfile COMMAND.COM sha256=" + sha + "\n",
       "b.txt:2: a file line needs size, date, time and attributes"},
      {"BadDate",
       "kelmora-baseline 1\nfile A size=1 date=3/17/87 time=12:00:00 attributes=---A sha256=" +
           sha + "\n",
       "b.txt:2: date needs MM/DD/YY"},
      {"FieldOfAnotherItem", "kelmora-baseline 1\nboot-code size=3 sha256=" + sha + "\n",
       "b.txt:2: \"size\" is no field of a boot-code line"},
      {"TwiceTheSameFile", "kelmora-baseline 1\nfile IO.SYS missing\nfile io.sys missing\n",
       "b.txt:3: io.sys is given twice (first on line 2)"},
      {"NoState", "kelmora-baseline 1\nmbr-code\n",
       "b.txt:2: the line needs sha256, \"unreadable:\" or \"missing\""},
      {"UnreadableWithoutReason", "kelmora-baseline 1\nmbr-code unreadable:\n",
       "b.txt:2: \"unreadable:\" needs the reason"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BaselineReading reading = parseBaseline(c.text, "b.txt");
    // An error leaves no partial baseline, even when earlier lines were well formed.
    EXPECT_FALSE(reading.baseline.has_value());
    EXPECT_EQ(reading.error, c.error);
  }
  // A file that cannot be opened has no line to point at, so its error carries the path alone.
  EXPECT_EQ(readBaselineFile("/nonexistent/b.txt").error, "/nonexistent/b.txt: cannot be read");
  // A line break written CR LF reads the same.
  EXPECT_EQ(parseBaseline("kelmora-baseline 1\r\nfile IO.SYS missing\r\n", "b").error, "");
}

}  // namespace
}  // namespace kelmora::content
