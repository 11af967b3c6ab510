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

// The macro must expand to a string literal, since it is joined to the program name as an adjacent
// literal.
const std::string kAudit = KELMORA_BINARY_DIR "/kelmora-audit";
const std::string kTable = KELMORA_SOURCE_DIR "/KELMORA.DAT";

// The index is fixed, and the tests below spell out this release's title, sizes and stamps;
// reordering the list breaks them.
const testing::Release& pcDos330() { return testing::tableReleases()[7]; }

TEST(AuditRun, PathsAreReportedInOrderWithTheirBitsOred) {
  const testing::TempTree temp;
  const std::string good = temp.path("good.img");
  const std::string bad = temp.path("bad.img");
  ASSERT_EQ(testing::makeReleaseImage(good, pcDos330()), "");
  // Four bytes are added to COMMAND.COM. The message gives the sum of the three files, so 77566
  // becomes 77570.
  ASSERT_EQ(testing::makeReleaseImage(bad, pcDos330(), {4, 0, 0}), "");
  const std::string notes = temp.file("notes.txt", "not a disk\n");
  // The paths are given in an order that is not alphabetical, so a report that sorted them would
  // put good.img before notes.txt and fail the order tests below.
  const testing::ProgramRun run =
      testing::runProgram(kAudit, {bad, notes, good}, {{"KELMORA_DAT", kTable}}, "", {});
  // Danger gives 1, the path without a disk gives 4 and the clean image adds nothing, so the
  // status is 5.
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
  // Used as the working directory of each run, so that the case without KELMORA_DAT cannot pick up
  // a table lying in the current folder.
  const std::string empty = temp.directory("empty");
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    int status;
    // Only the beginning of the output is compared, so each row states its headline and leaves the
    // details to other tests.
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
    // An empty start matches any output, so the row for the malformed limit proves nothing here
    // and has its own tests below.
    EXPECT_EQ(run.out.substr(0, row.start.size()), row.start) << run.out;
    if (row.status == 64) {
      // rfind with position 0 can match only at the very start, so a result of 0 means the text
      // begins with this prefix.
      EXPECT_EQ(run.err.rfind("kelmora-audit: KELMORA_UNPACK_LIMIT", 0), 0u) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
}

// The EICAR test string, put together here so that this source file does not
// itself carry it whole.
std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-" +
         "ANTIVIRUS-TEST-FILE!$H+H*";
}

// Copies COMMAND.COM out of the image, overwrites its bytes from `offset`,
// and copies it back with its stamp: the size and stamps are kept.
std::string patchShell(const testing::TempTree& temp, const std::string& image, std::size_t offset,
                       const std::string& bytes) {
  // The host copy has the same name that temp.file writes below, so the patched content replaces
  // it in place.
  const std::string copy = temp.path("COMMAND.COM");
  // The tool helper returns an error text, empty on success; passing it on lets the caller compare
  // the whole patch with an empty string.
  if (std::string error =
          testing::runTool({"mcopy", "-n", "-m", "-i", image, "::/COMMAND.COM", copy});
      !error.empty()) {
    return error;
  }
  std::string content = testing::readFile(copy);
  // As many bytes are replaced as are put in, so the size stays the same as long as the patch ends
  // inside the file. One running past the end would make the file longer, and an offset beyond the
  // end throws.
  content.replace(offset, bytes.size(), bytes);
  // Writing the file gives it a new time, so the release's own stamp is set again; otherwise the
  // check would see a changed date.
  temp.file("COMMAND.COM", content, 0644, testing::utc(1987, 3, 17, 12, 0, 0));
  // Here -o allows overwriting the file on the image without a prompt, and -m carries the host
  // file's time over to it.
  return testing::runTool({"mcopy", "-o", "-m", "-i", image, copy, "::/COMMAND.COM"});
}

TEST(AuditRun, ContentChangedUnderTheSameSizeAndStampsIsCaughtByBaselineRulesAndHashes) {
  const testing::TempTree temp;
  const std::string image = temp.path("floppy.img");
  ASSERT_EQ(testing::makeReleaseImage(image, pcDos330()), "");
  // The baseline has to be recorded before the patch, since it stands for the good state that the
  // audit later compares with.
  const testing::ProgramRun baseline =
      testing::runProgram(KELMORA_BINARY_DIR "/kelmora-record", {"--baseline", image}, {}, "", {});
  ASSERT_EQ(baseline.status, 0) << baseline.err;
  temp.file("good.baseline", baseline.out);
  // The string is 68 bytes long, so it covers offsets 1000 to 1067 of a 25307-byte file and cannot
  // change the size.
  ASSERT_EQ(patchShell(temp, image, 1000, eicar()), "");
  temp.file("eicar.yar",
            "rule eicar_in_file { strings: $s = \"EICAR-STANDARD-ANTIVIRUS\" condition: $s }\n");

  // The digest is the one mtools reads.
  std::string listed;
  ASSERT_EQ(testing::runTool({"mcopy", "-n", "-i", image, "::/COMMAND.COM", temp.path("out")}), "");
  ASSERT_EQ(testing::runTool({"sha256sum", temp.path("out")}, &listed), "");
  // Taken after the patch, so the hash entry below describes the altered file.
  const std::string digest = listed.substr(0, 64);
  // Each line of the hash list is digest, size and name, with colons between. The size is still
  // the release's 25307 bytes.
  temp.file("eicar.hsb", digest + ":25307:Eicar-Patched.COMMAND\n");

  // The contrast the test is about: kelmora's check looks at sizes and stamps, both unchanged, so
  // it still finds all well.
  const testing::ProgramRun kelmora =
      testing::runProgram(KELMORA_BINARY_DIR "/kelmora", {image},
                          {{"KELMORA_DAT", kTable}, {"KELMORA_STATUS", "verdict"}}, "", {});
  EXPECT_EQ(kelmora.status, 0);
  EXPECT_NE(kelmora.out.find("All apears to be well for PC-DOS version 3.3"), std::string::npos);

  const testing::ProgramRun run =
      testing::runProgram(kAudit,
                          {"--baseline", temp.path("good.baseline"), "--rules",
                           temp.path("eicar.yar"), "--hashes", temp.path("eicar.hsb"), image},
                          {{"KELMORA_DAT", kTable}}, "", {});
  // The check itself is all clear and adds nothing; the changed baseline item and the signature
  // matches together make 9.
  EXPECT_EQ(run.status, 1 | 8) << run.err;
  EXPECT_EQ(run.err, "");
  // Fixes the order within a volume's block: the headline, matches with hashes before rules,
  // baseline differences, then the check, the build and the files. The comparison stops after the
  // first file's line.
  const std::string head = image +
                           ": all clear\n"
                           "  match: Eicar-Patched.COMMAND (hashes) in COMMAND.COM\n"
                           "  match: eicar_in_file (rules) in COMMAND.COM\n"
                           "  baseline: COMMAND.COM changed: the content differs (SHA-256)\n"
                           "  check: the check found the sizes and stamps its table lists\n"
                           "  build: PC-DOS, version 3.3, in KELMORA.DAT\n"
                           "  COMMAND.COM: COMMAND.COM, 25307 bytes, 03/17/87 12:00:00, attributes "
                           "---A, SHA-256 " +
                           digest + "\n";
  EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
}

// The copy lands at block 20, byte 10240 of the image. The conv=notrunc option matters because dd
// would otherwise cut off the image it is writing to.
TEST(AuditRun, ABootSectorCopiedElsewhereIsAFindingListedFirst) {
  const testing::TempTree temp;
  const std::string image = temp.path("floppy.img");
  ASSERT_EQ(testing::makeReleaseImage(image, pcDos330()), "");
  // The boot sector kept in sector 20, as a boot-sector virus keeps it.
  ASSERT_EQ(testing::runTool({"dd", "if=" + image, "of=" + image, "bs=512", "count=1", "seek=20",
                              "conv=notrunc", "status=none"}),
            "");
  const testing::ProgramRun run =
      testing::runProgram(kAudit, {image}, {{"KELMORA_DAT", kTable}}, "", {});
  // The system files are untouched, so the verdict adds nothing and the finding alone gives 2.
  EXPECT_EQ(run.status, 2) << run.err;
  // The finding must follow the headline directly, ahead of the lines about the check and the
  // build.
  const std::string head = image + ": all clear\n  finding: ";
  EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
  EXPECT_NE(run.out.find("sector 20"), std::string::npos) << run.out;
}

TEST(AuditRun, AFileTheOptionsNameThatCannotBeUsedStopsTheRun) {
  const testing::TempTree temp;
  const std::string image = temp.path("floppy.img");
  ASSERT_EQ(testing::makeReleaseImage(image, pcDos330()), "");
  temp.file("bad.yar", "rule broken {\n  condition: nonsense here\n}\n");
  // The first field is three digits long, where a SHA-256 entry like the one in the earlier test
  // has 64.
  temp.file("bad.hsb", "abc:12:short\n");
  // Each entry is an option and its file, in that order: one file that does not exist and two that
  // cannot be parsed.
  const std::vector<std::vector<std::string>> lines = {
      {"--baseline", temp.path("missing.baseline")},
      {"--rules", temp.path("bad.yar")},
      {"--hashes", temp.path("bad.hsb")},
  };
  for (const std::vector<std::string>& option : lines) {
    SCOPED_TRACE(option[0]);
    std::vector<std::string> arguments = option;
    arguments.push_back(image);
    const testing::ProgramRun run = testing::runProgram(kAudit, arguments, {}, "", {});
    EXPECT_EQ(run.status, 64);
    // Nothing is reported even though the image is good, because these files are loaded before
    // anything is checked.
    EXPECT_EQ(run.out, "");
    // One line, naming the file.
    EXPECT_EQ(run.err.rfind("kelmora-audit: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(option[1]), std::string::npos) << run.err;
    // The first newline must be the last character, which allows exactly one line. An empty text
    // would also pass, as both sides then equal npos, so the prefix test above is needed as well.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

TEST(AuditRun, AUsageErrorIsOneLineAndStatus64) {
  // Zero is just below the accepted range of 1 to 1024. The image named here is never created, and
  // the message is about the option only.
  const testing::ProgramRun run = testing::runProgram(kAudit, {"--jobs", "0", "x.img"}, {}, "", {});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelmora-audit: --jobs \"0\": a number of jobs from 1 to 1024 is expected; see "
            "'kelmora-audit --help'\n");
  // Help that was asked for is not an error: it goes to standard output with status 0, where a
  // usage error leaves that output empty.
  const testing::ProgramRun help = testing::runProgram(kAudit, {"--help"}, {}, "", {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: kelmora-audit [OPTIONS] PATH...\n", 0), 0u);
}

}  // namespace
}  // namespace kelmora::audit
