// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the per-volume record as JSON: the --json object's screen and
// names, and the worker's form passing every field and cell back unchanged.
#include "audit/report_json.h"

#include <gtest/gtest.h>

#include "testing/audit_reports.h"

namespace kelmora::audit {
namespace {

using nlohmann::json;

// Checks the JSON forms from three sides: results encoded and decoded must come back equal,
// damaged text must throw, and the text form must show the expected rows and names. The round trip
// feeds everyField and ready-made volumes through encodePathResult and decodePathResult, then
// compares them with expectSame, which uses this operator for the system files. The refusal test
// starts from a good encoding and breaks one part at a time.
bool operator==(const SystemFile& a, const SystemFile& b) {
  return std::tie(a.role, a.found, a.name, a.size, a.date, a.time, a.attributes, a.sha256,
                  a.unreadable) == std::tie(b.role, b.found, b.name, b.size, b.date, b.time,
                                            b.attributes, b.sha256, b.unreadable);
}

// Every field of two records compared, so a field the form forgets shows.
void expectSame(const VolumeReport& a, const VolumeReport& b, const std::string& name) {
  EXPECT_EQ(a.path, b.path) << name;
  EXPECT_EQ(a.container, b.container) << name;
  EXPECT_EQ(a.partition, b.partition) << name;
  // std::tie compares the fields themselves through references, so a new field of the record must
  // be added to these lists by hand to be covered.
  EXPECT_EQ(std::tie(a.fatType, a.oemName, a.label, a.serial, a.hasBootRecords),
            std::tie(b.fatType, b.oemName, b.label, b.serial, b.hasBootRecords))
      << name;
  for (std::size_t index = 0; index < 3; ++index) {
    EXPECT_TRUE(a.files[index] == b.files[index]) << name << " file " << index;
  }
  EXPECT_EQ(std::tie(a.build.kind, a.build.source, a.build.title, a.build.differences),
            std::tie(b.build.kind, b.build.source, b.build.title, b.build.differences))
      << name;
  EXPECT_EQ(a.outcome, b.outcome) << name;
  EXPECT_EQ(a.screen, b.screen) << name;
  // Must be an ASSERT, because the loop below indexes both lists by the size of the first. On
  // failure it leaves only this helper, and the calling test goes on to the next record.
  ASSERT_EQ(a.baseline.size(), b.baseline.size()) << name;
  for (std::size_t index = 0; index < a.baseline.size(); ++index) {
    EXPECT_EQ(std::tie(a.baseline[index].item, a.baseline[index].state, a.baseline[index].detail),
              std::tie(b.baseline[index].item, b.baseline[index].state, b.baseline[index].detail))
        << name;
  }
  ASSERT_EQ(a.findings.size(), b.findings.size()) << name;
  for (std::size_t index = 0; index < a.findings.size(); ++index) {
    const Finding& x = a.findings[index];
    const Finding& y = b.findings[index];
    // The sector is compared as an optional, so an absent one and sector 0 count as different.
    EXPECT_EQ(std::tie(x.kind, x.object, x.text, x.sector),
              std::tie(y.kind, y.object, y.text, y.sector))
        << name;
  }
  ASSERT_EQ(a.matches.size(), b.matches.size()) << name;
  for (std::size_t index = 0; index < a.matches.size(); ++index) {
    const SignatureMatch& x = a.matches[index];
    const SignatureMatch& y = b.matches[index];
    EXPECT_EQ(std::tie(x.source, x.name, x.object), std::tie(y.source, y.name, y.object)) << name;
  }
  EXPECT_EQ(a.notes, b.notes) << name;
}

// A record with every optional part filled in and every kind of cell.
VolumeReport everyField() {
  VolumeReport report = testing::tamperedVolume("shelf/disk.vhd");
  report.container = "VHD";
  report.partition = 2;
  report.hasBootRecords = false;
  report.files[1].unreadable = "cluster chain broken";
  report.files[1].sha256.clear();
  // One item for each state, so that each name in that table is written and read back.
  report.baseline = {{"COMMAND.COM", BaselineState::Changed, "sha256 differs"},
                     {"boot code", BaselineState::Missing, ""},
                     {"MBR table", BaselineState::New, ""},
                     {"IO.SYS", BaselineState::Same, ""}};
  // One finding with a sector and one without, to cover both the number and the null.
  report.findings = {{"boot-copy", "sector 6", "a copy of the master boot record", 6},
                     {"bad-clusters", "FAT", "3 clusters marked bad, the first 100", std::nullopt}};
  report.matches = {{"rules", "EICAR", "COMMAND.COM"}, {"hashes", "Eicar-Test", "boot sector"}};
  report.notes = {"a note"};
  report.screen[0] = 0x0000;  // code 0, shown as a blank
  // Its code 0xDB lies above printable ASCII, so it travels as "%db".
  report.screen[1] = 0xF0DB;  // blinking, white on white
  report.screen[2] = 0x0725;  // the characters the short form escapes: %, " and backslash
  report.screen[3] = 0x0722;
  report.screen[4] = 0x075C;
  // This is the last cell of the first row. It is not 0x0720, so nothing is trimmed from that row
  // and the blank has to come back with attribute 00.
  report.screen[79] = 0x0020;  // a blank at a row's end that is not a normal one
  // The very last cell of the 2000, where the final run must end exactly.
  report.screen[1999] = 0x7020;
  return report;
}

TEST(ReportJson, TheWorkersFormGivesEveryFieldAndCellBack) {
  struct Case {
    const char* name;
    PathResult result;
  };
  const std::vector<Case> cases = {
      {"every field", {{everyField()}, std::nullopt}},
      {"two volumes", {{testing::genuineVolume("a.img"), testing::dataVolume("a.img")}, {}}},
      {"no check ran", {{testing::floppyVolume("b.img")}, {}}},
      {"no disk", {{}, testing::unreadableFile("c.bin", true)}},
  };
  for (const Case& test : cases) {
    PathResult back = decodePathResult(encodePathResult(test.result));
    // Stops here on a difference, since the loop indexes the expected volumes by the decoded
    // count.
    ASSERT_EQ(back.volumes.size(), test.result.volumes.size()) << test.name;
    for (std::size_t index = 0; index < back.volumes.size(); ++index) {
      expectSame(back.volumes[index], test.result.volumes[index], test.name);
    }
    ASSERT_EQ(back.noDisk.has_value(), test.result.noDisk.has_value()) << test.name;
    // The check above has shown that both sides agree on having a value, so the expected one can
    // be dereferenced too.
    if (back.noDisk) {
      EXPECT_EQ(
          std::tie(back.noDisk->path, back.noDisk->reason, back.noDisk->named),
          std::tie(test.result.noDisk->path, test.result.noDisk->reason, test.result.noDisk->named))
          << test.name;
    }
  }
}

TEST(ReportJson, AnythingButAWorkersResultIsRefused) {
  // Each text fails at a different step: the first in the parse, the second for want of "volumes",
  // the third because an array has no keys, the fourth without "reason" and the last without the
  // volume's "path".
  const std::vector<std::string> texts = {
      "",
      "{}",
      "[1]",
      R"({"volumes":[],"no_disk":{"path":"a"}})",
      R"({"volumes":[{"type":"volume"}],"no_disk":null})",
  };
  for (const std::string& text : texts) {
    EXPECT_ANY_THROW(decodePathResult(text)) << text;
  }
  std::string cut = encodePathResult({{testing::genuineVolume("a.img")}, {}});
  EXPECT_ANY_THROW(decodePathResult(cut.substr(0, cut.size() / 2)));
  json badOutcome = json::parse(cut);
  // Still valid JSON with every key in place, so only the name lookup in valueOf can refuse it.
  badOutcome["volumes"][0]["outcome"] = "fine";
  EXPECT_ANY_THROW(decodePathResult(badOutcome.dump()));
  // In turn: one cell left uncovered, one too many, no closing comma, a star where the second
  // digit belongs, a digit that is not hex, and a count that is no number. The characters stay
  // good, so the runs alone cause the throw.
  for (const char* runs : {"07*1999,", "07*2001,", "07*2000", "7*2000,", "0g*2000,", "07*x,"}) {
    json broken = json::parse(cut);
    broken["volumes"][0]["attribute_runs"] = runs;
    EXPECT_ANY_THROW(decodePathResult(broken.dump())) << runs;
  }
  // The 81st character has no column left, the x after 26 line ends has no row, and the last
  // escape lacks its second digit.
  for (const std::string& chars :
       {std::string(81, 'x'), std::string(26, '\n') + "x", std::string("%2")}) {
    json broken = json::parse(cut);
    broken["volumes"][0]["chars"] = chars;
    EXPECT_ANY_THROW(decodePathResult(broken.dump())) << chars;
  }
}

TEST(ReportJson, TheScreenIsTwentyFiveRowsOfGlyphsAndOfAttributes) {
  json object = volumeJson(testing::tamperedVolume("t.img"));
  ASSERT_EQ(object["screen"].size(), 25u);
  ASSERT_EQ(object["screen_attributes"].size(), 25u);
  EXPECT_EQ(object["screen"][0], testing::titleBoxRows()[1]);
  // A row of blanks comes out as an empty string once its trailing blanks are cut, yet it keeps
  // its place among the 25.
  EXPECT_EQ(object["screen"][7], "");
  EXPECT_EQ(object["screen"][20], testing::kDangerLine);
  EXPECT_EQ(object["screen"][24], "");
  EXPECT_EQ(object["screen_attributes"][20], testing::longerShellDangerAttributes()[20]);
  // Attribute rows are not trimmed: 80 cells of two digits each.
  EXPECT_EQ(object["screen_attributes"][0], testing::repeat("07", 80));
  EXPECT_EQ(object["outcome"], "danger");
  EXPECT_EQ(object["build"]["kind"], "nearest");

  json unchecked = volumeJson(testing::floppyVolume("u.img"));
  // Without a check there is no screen, and the array is empty rather than 25 empty rows.
  EXPECT_EQ(unchecked["screen"], json::array());
  EXPECT_EQ(unchecked["outcome"], "not-checked");
  EXPECT_EQ(unchecked["partition"], nullptr);
}

// Spells the names out, because the round trip would still pass if a name in the tables were
// changed: it would be written and read alike.
TEST(ReportJson, NamesOfEveryValue) {
  EXPECT_EQ(outcomeName(CheckOutcome::AllClear), "all-clear");
  EXPECT_EQ(outcomeName(CheckOutcome::Warning), "warning");
  EXPECT_EQ(outcomeName(CheckOutcome::Danger), "danger");
  EXPECT_EQ(outcomeName(CheckOutcome::NoSystemFiles), "no-system-files");
  EXPECT_EQ(outcomeName(CheckOutcome::NotChecked), "not-checked");
  EXPECT_EQ(outcomeName(CheckOutcome::Error), "error");
  EXPECT_EQ(buildKindName(BuildKind::Unknown), "unknown");
  EXPECT_EQ(baselineStateName(BaselineState::New), "new");
}

}  // namespace
}  // namespace kelmora::audit
