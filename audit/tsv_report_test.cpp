// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the TSV table: fixed columns, every row as wide as the header,
// UTF-8 kept and everything else that would break a row escaped.
#include "audit/tsv_report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/audit_reports.h"
#include "testing/text_helpers.h"

namespace kelmora::audit {
namespace {

// Splits at every tab and keeps empty cells, so a line with 29 tabs gives 30 cells. Escapes are
// not undone: a tab inside a value is still a backslash and a t here.
std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    cells.push_back(line.substr(start, tab - start));
  }
  // The last cell has no tab after it, so the loop leaves it; it is added even when empty.
  cells.push_back(line.substr(start));
  return cells;
}

TEST(TsvReport, OneRowAVolumeInTheHeadersColumns) {
  std::ostringstream out;
  TsvOutput tsv(out);
  tsv.volume(testing::genuineVolume("shelf/a.img"));
  // A real tab in the path would split the row in two places if it were not escaped.
  VolumeReport tampered = testing::tamperedVolume("shelf/b\tc.img");
  tampered.partition = 2;
  tampered.label = "";
  tampered.matches.push_back({"rules", "EICAR", "COMMAND.COM"});
  tampered.baseline.push_back({"COMMAND.COM", BaselineState::Changed, "sha256"});
  tampered.baseline.push_back({"IO.SYS", BaselineState::Same, ""});
  tsv.volume(tampered);
  tsv.noDisk(testing::unreadableFile("shelf/readme.txt"));
  tsv.volume(testing::dataVolume("shelf/d.img"));
  tsv.finish(CollectionSummary());

  std::vector<std::string> lines = testing::splitLines(out.str());
  // The header and three volumes: the file without a disk adds no line. It is an assertion since
  // the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "path\tcontainer\tpartition\tfat_type\toem_name\tlabel\tserial\toutcome\tbuild_kind\t"
            "build\tcommand_com\tcommand_size\tcommand_date\tcommand_time\tcommand_sha256\t"
            "system_a\tsystem_a_size\tsystem_a_date\tsystem_a_time\tsystem_a_sha256\tsystem_b\t"
            "system_b_size\tsystem_b_date\tsystem_b_time\tsystem_b_sha256\tbuild_differences\t"
            "findings\tmatches\tbaseline_changes\tnotes");
  for (const std::string& line : lines) {
    EXPECT_EQ(cellsOf(line).size(), tsvColumns().size()) << line;
  }
  // The two tabs after "raw" enclose the empty partition of a whole-disk volume, and the five at
  // the end stand before five empty lists.
  EXPECT_EQ(lines[1],
            "shelf/a.img\traw\t\tFAT12\tMSDOS5.0\tSYSTEM\t1234-ABCD\tall-clear\tmatch\t"
            "PC-DOS, version 3.3\tCOMMAND.COM\t25000\t01/02/88\t10:00:00\t" +
                std::string(64, 'c') + "\tSYSFILEA.COM\t22000\t01/02/88\t10:00:00\t" +
                std::string(64, 'a') + "\tSYSFILEB.COM\t30000\t01/02/88\t10:00:00\t" +
                std::string(64, 'b') + "\t\t\t\t\t");
  // File cells start at 10 and take five each, so 11 is the size of COMMAND.COM; the five lists
  // start at 25.
  std::vector<std::string> second = cellsOf(lines[2]);
  EXPECT_EQ(second[0], "shelf/b\\tc.img");
  EXPECT_EQ(second[2], "2");
  EXPECT_EQ(second[5], "");
  EXPECT_EQ(second[7], "danger");
  EXPECT_EQ(second[11], "25100");
  EXPECT_EQ(second[25],
            "COMMAND.COM: size 25100, not 25000; COMMAND.COM: date 05/01/88, not 01/02/88");
  EXPECT_EQ(second[27], "rules EICAR in COMMAND.COM");
  // IO.SYS was added as the same and must not be named.
  EXPECT_EQ(second[28], "COMMAND.COM changed");
  std::vector<std::string> third = cellsOf(lines[3]);
  EXPECT_EQ(third[7], "no-system-files");
  // A volume without system files has an empty name and an empty size, not a size of 0.
  EXPECT_EQ(third[10], "");
  EXPECT_EQ(third[11], "");
  EXPECT_EQ(third[26], "boot-copy sector 20");
  // The tab inside the note's text is escaped like one in a path, which keeps this last cell
  // whole.
  EXPECT_EQ(third[29], "label \"SYSTEM\\tDISK\" holds a tab");
}

}  // namespace
}  // namespace kelmora::audit
