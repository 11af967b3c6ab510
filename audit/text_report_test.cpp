// SPDX-License-Identifier: GPL-3.0-or-later
// The text report: a whole block for a tampered volume (what is wrong first,
// then the facts and the screen), a clean one without its screen, a host
// directory, escaped names, and a path without a disk.
#include "audit/text_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::audit {
namespace {

// A screen of blanks with the rows given written from the top.
std::vector<std::uint16_t> screenOf(const std::vector<std::string>& rows,
                                    std::uint8_t attribute = 0x07) {
  // The 2000 cells are 80 x 25, each with the character in its low byte and the attribute in its
  // high one, so a blank is 0x0720. The shift binds tighter than the or, so only the attribute
  // moves up.
  std::vector<std::uint16_t> screen(2000, static_cast<std::uint16_t>(' ' | 0x07 << 8));
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (std::size_t column = 0; column < rows[row].size(); ++column) {
      // The cast to an unsigned byte has to come before the or: where char is signed, 0xDA would
      // widen to a negative number whose high bits cover the attribute. As written it gives 0x07DA
      // with the default attribute. No bounds are checked, so callers keep to 25 rows of at most
      // 80 bytes; a longer row would run on into the next.
      screen[row * 80 + column] =
          static_cast<std::uint16_t>(static_cast<std::uint8_t>(rows[row][column]) | attribute << 8);
    }
  }
  return screen;
}

// Holds one file for each form a file line can take: found with its hash, found but unreadable (a
// reason in place of the hash), and not found.
std::array<SystemFile, 3> genuineFiles() {
  return {SystemFile{"COMMAND.COM", true, "COMMAND.COM", 25311, "03/17/87", "12:00:00", "---A",
                     "ab12", ""},
          SystemFile{"system file A", true, "IBMBIO.COM", 22100, "03/18/87", "12:00:00", "RHSA", "",
                     "a cluster past the end of the volume"},
          SystemFile{"system file B", false, "", 0, "", "", "", "", ""}};
}

TEST(AuditTextReport, ATamperedVolumeSaysWhatIsWrongFirst) {
  VolumeReport volume;
  volume.path = "disks/floppy.img";
  volume.container = "raw";
  volume.fatType = "FAT12";
  volume.oemName = "IBM  3.3";
  volume.label = "SYSTEM";
  volume.serial = "1234-ABCD";
  volume.files = genuineFiles();
  // The source is a key and not the words printed: "table" comes out as KELMORA.DAT here, and
  // "catalogue" as BUILDS.DAT in the clean volume's test.
  volume.build = {
      BuildKind::Nearest,
      "table",
      "PC-DOS, version 3.3",
      {"COMMAND.COM: size 25311, listed 25307", "IBMBIO.COM: as listed", "IBMDOS.COM: not found"}};
  volume.outcome = CheckOutcome::Danger;
  // Row 1 is a box corner, line and corner in code page 437, expected below as UTF-8. Rows 0 and 2
  // come out as empty lines without the indent, the blanks after DANGER are cut, and the 21 blank
  // rows after it are dropped.
  volume.screen = screenOf({"", "\xDA\xC4\xBF", "", " DANGER "});
  // The second item is the same as in the baseline and must add no line.
  volume.baseline = {{"COMMAND.COM", BaselineState::Changed, "SHA-256 differs"},
                     {"boot sector", BaselineState::Same, ""}};
  volume.findings = {{"boot-copy", "sector 20", "a copy of the boot sector in sector 20", 20}};
  volume.matches = {{"rules", "EICAR_test", "COMMAND.COM"}};
  volume.notes = {"the catalogue BUILDS.DAT cannot be read"};
  EXPECT_EQ(volumeBlock(volume),
            "disks/floppy.img: danger\n"
            "  finding: a copy of the boot sector in sector 20\n"
            "  match: EICAR_test (rules) in COMMAND.COM\n"
            "  baseline: COMMAND.COM changed: SHA-256 differs\n"
            "  check: the check gave its danger warning: the sizes are not those its table "
            "lists\n"
            "  build: no known genuine build; the nearest is PC-DOS, version 3.3, in "
            "KELMORA.DAT:\n"
            "    COMMAND.COM: size 25311, listed 25307\n"
            "    IBMBIO.COM: as listed\n"
            "    IBMDOS.COM: not found\n"
            "  COMMAND.COM: COMMAND.COM, 25311 bytes, 03/17/87 12:00:00, attributes ---A, "
            "SHA-256 ab12\n"
            "  system file A: IBMBIO.COM, 22100 bytes, 03/18/87 12:00:00, attributes RHSA, "
            "content unreadable: a cluster past the end of the volume\n"
            "  system file B: not found\n"
            "  volume: raw, FAT12, OEM name \"IBM  3.3\", label \"SYSTEM\", serial 1234-ABCD\n"
            "  note: the catalogue BUILDS.DAT cannot be read\n"
            "  screen:\n"
            "\n"
            "    \u250C\u2500\u2510\n"
            "\n"
            "     DANGER\n"
            "\n");
}

TEST(AuditTextReport, ACleanVolumeLeavesItsScreenOut) {
  VolumeReport volume;
  volume.path = "C.img";
  volume.partition = 2;
  volume.container = "VHD";
  volume.fatType = "FAT16";
  volume.files = genuineFiles();
  volume.files[1].unreadable.clear();
  volume.build = {BuildKind::Match, "catalogue", "MS-DOS 5.0a, version 5", {}};
  volume.outcome = CheckOutcome::AllClear;
  // The screen is filled in so that its absence below follows from the outcome, not from having
  // nothing to show.
  volume.screen = screenOf({"All apears to be well"});
  const std::string block = volumeBlock(volume);
  EXPECT_EQ(block.substr(0, block.find("  COMMAND.COM:")),
            "C.img partition 2: all clear\n"
            "  check: the check found the sizes and stamps its table lists\n"
            "  build: MS-DOS 5.0a, version 5, in the catalogue BUILDS.DAT\n");
  // Comparing up to the end of the block also proves that neither a note nor the screen follows.
  // The empty OEM name, label and serial leave nothing in the line, not even quotes.
  EXPECT_EQ(block.substr(block.find("  volume:")), "  volume: VHD, FAT16\n\n");
}

TEST(AuditTextReport, AHostDirectoryAndNamesWithControlBytes) {
  VolumeReport volume;
  // An escape byte and a byte that is not UTF-8 must come out as \x1b and \xff, while the tab
  // stays as it is; the TSV table escapes its tabs.
  volume.path = "dos\x1b[2J\tfolder\xff";
  volume.container = "directory";
  volume.hasBootRecords = false;
  volume.outcome = CheckOutcome::NoSystemFiles;
  // A default SystemFile has an empty role, and the line of a missing file begins with the role,
  // so it is set by hand.
  volume.files[0].role = "COMMAND.COM";
  volume.files[1].role = "system file A";
  volume.files[2].role = "system file B";
  EXPECT_EQ(volumeBlock(volume),
            "dos\\x1b[2J\tfolder\\xff: no system files\n"
            "  check: the check found no system files in the root\n"
            "  build: none: no system files\n"
            "  COMMAND.COM: not found\n"
            "  system file A: not found\n"
            "  system file B: not found\n"
            "  volume: a host directory\n"
            "\n");
  EXPECT_EQ(noDiskLine({"notes\x07.txt", "holds no FAT volume", true}),
            "notes\\x07.txt: no disk: holds no FAT volume\n");
}

TEST(AuditTextReport, EachOutcomeHasItsName) {
  // The table is kept by hand: a new CheckOutcome needs its row here, as the loop cannot notice
  // one left out.
  const std::pair<CheckOutcome, const char*> names[] = {
      {CheckOutcome::AllClear, "all clear"},     {CheckOutcome::Warning, "warning"},
      {CheckOutcome::Danger, "danger"},          {CheckOutcome::NoSystemFiles, "no system files"},
      {CheckOutcome::NotChecked, "not checked"}, {CheckOutcome::Error, "error"},
  };
  for (const auto& [outcome, name] : names) EXPECT_EQ(outcomeWords(outcome), name);
}

}  // namespace
}  // namespace kelmora::audit
