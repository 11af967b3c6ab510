// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-audit run as a user runs it: the report of several paths in the
// order given with the exit bits OR-ed, the settings it honours and those it
// leaves to kelmora, and usage errors.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/dos_releases.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::audit {
namespace {

const std::string kAudit = KELMORA_BINARY_DIR "/kelmora-audit";
const std::string kTable = KELMORA_SOURCE_DIR "/KELMORA.DAT";

const testing::Release& pcDos330() { return testing::tableReleases()[7]; }

TEST(AuditRun, PathsAreReportedInOrderWithTheirBitsOred) {
  const testing::TempTree temp;
  const std::string good = temp.path("good.img");
  const std::string bad = temp.path("bad.img");
  ASSERT_EQ(testing::makeReleaseImage(good, pcDos330()), "");
  ASSERT_EQ(testing::makeReleaseImage(bad, pcDos330(), {4, 0, 0}), "");
  const std::string notes = temp.file("notes.txt", "not a disk\n");
  const testing::ProgramRun run =
      testing::runProgram(kAudit, {bad, notes, good}, {{"KELMORA_DAT", kTable}}, "", {});
  EXPECT_EQ(run.status, 1 | 4) << run.err;
  EXPECT_EQ(run.err, "");
  const std::size_t badAt = run.out.find(bad + ": danger\n");
  const std::size_t notesAt =
      run.out.find(notes + ": no disk: " + notes + " is not a FAT disk image\n");
  const std::size_t goodAt = run.out.find(good + ": all clear\n");
  ASSERT_NE(badAt, std::string::npos) << run.out;
  ASSERT_NE(notesAt, std::string::npos) << run.out;
  ASSERT_NE(goodAt, std::string::npos) << run.out;
  EXPECT_LT(badAt, notesAt);
  EXPECT_LT(notesAt, goodAt);
  // The tampered volume's block ends with the check's last line.
  EXPECT_NE(
      run.out.find("    DOS files are 77570  bytes long, they should be 77566 bytes.\n\n" + notes),
      std::string::npos)
      << run.out;
}

TEST(AuditRun, OnlyTheTableAndTheUnpackLimitAreTakenFromTheEnvironment) {
  const testing::TempTree temp;
  const std::string good = temp.path("good.img");
  ASSERT_EQ(testing::makeReleaseImage(good, pcDos330()), "");
  const std::string empty = temp.directory("empty");
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    int status;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"the table named", {{"KELMORA_DAT", kTable}}, 0, good + ": all clear\n"},
      // kelmora's own settings leave the audit as it is: the version is
      // always taken from the drive, and the path is the only drive.
      {"kelmora's settings",
       {{"KELMORA_DAT", kTable},
        {"KELMORA_DOS_VERSION", "2.00"},
        {"KELMORA_DRIVE_A", "/nowhere"},
        {"KELMORA_SCREEN", "bogus"}},
       0,
       good + ": all clear\n"},
      {"no table anywhere", {}, 1, good + ": not checked\n"},
      {"a malformed unpack limit", {{"KELMORA_UNPACK_LIMIT", "lots"}}, 64, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const testing::ProgramRun run = testing::runProgram(kAudit, {good}, row.settings, "", empty);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.out.substr(0, row.start.size()), row.start) << run.out;
    if (row.status == 64) {
      EXPECT_EQ(run.err.rfind("kelmora-audit: KELMORA_UNPACK_LIMIT", 0), 0u) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(AuditRun, AUsageErrorIsOneLineAndStatus64) {
  const testing::ProgramRun run = testing::runProgram(kAudit, {"--jobs", "0", "x.img"}, {}, "", {});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelmora-audit: --jobs \"0\": a number of jobs from 1 to 1024 is expected; see "
            "'kelmora-audit --help'\n");
  const testing::ProgramRun help = testing::runProgram(kAudit, {"--help"}, {}, "", {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: kelmora-audit [OPTIONS] PATH...\n", 0), 0u);
}

}  // namespace
}  // namespace kelmora::audit
