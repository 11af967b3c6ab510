// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record given a host path it cannot use as a drive, run from a
// folder that holds a genuine DOS tree: the record refuses it in one line
// with status 2 and prints nothing, and --identify reports each such path
// and goes on with the rest.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/container_fixture.h"
#include "testing/text_helpers.h"
#include "testing/unusable_host_paths.h"

namespace {

using kelmora::testing::ProgramRun;

using RecordHostPath = kelmora::testing::UnusableHostPathsTest;

TEST_F(RecordHostPath, EachUnusablePathIsRefusedInOneLineAndNothingIsRecorded) {
  // The folder's own tree and the floppy record; a refused path that fell
  // through to the current drive would print the folder's record.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{paths_->floppy()}}) {
    const ProgramRun clean = paths_->run("kelmora-record", arguments);
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out.rfind("PC-DOS,3.30,25307,", 0), 0u) << clean.out;
  }
  for (const kelmora::testing::UnusablePath& path : paths_->unusable()) {
    SCOPED_TRACE(path.name);
    const ProgramRun result = paths_->run("kelmora-record", {path.argument});
    kelmora::testing::expectRefusal(result, "kelmora-record", path);
  }
}

TEST_F(RecordHostPath, AUsablePathIsRefusedWhenAToFAreAllNamed) {
  std::map<std::string, std::string> allNamed;
  for (const char letter : {'A', 'B', 'C', 'D', 'E', 'F'}) {
    allNamed[std::string("KELMORA_DRIVE_") + letter] = paths_->folder();
  }
  const ProgramRun result = paths_->run("kelmora-record", {paths_->floppy()}, allNamed);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kelmora-record: " + paths_->floppy() +
                            " cannot be given a drive: KELMORA_DRIVE_A to KELMORA_DRIVE_F all "
                            "name drives already\n");
}

TEST_F(RecordHostPath, IdentifyReportsEachUnusablePathAndGoesOn) {
  std::vector<std::string> arguments = {"--identify", paths_->floppy()};
  std::string expectedErr;
  for (const kelmora::testing::UnusablePath& path : paths_->unusable()) {
    if (path.reasonIsPrefix) continue;  // its words are the reader's
    arguments.push_back(path.argument);
    expectedErr += "kelmora-record: " + path.reason + "\n";
  }
  arguments.push_back(paths_->floppy());
  const ProgramRun result = paths_->run("kelmora-record", arguments);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, expectedErr);
  // The floppy named first and last is identified both times.
  const std::vector<std::string> lines = kelmora::testing::splitLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind(paths_->floppy() + ": PC-DOS", 0), 0u) << result.out;
  EXPECT_EQ(lines.back().rfind(paths_->floppy() + ": PC-DOS", 0), 0u) << result.out;
}

// The image named is opened once, and a compressed one unpacked once, though
// identification reads the drive both to tell it is one and to compare it.
TEST_F(RecordHostPath, IdentifyOpensTheImageOnce) {
  if (!kelmora::testing::haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string gz = paths_->floppy() + ".gz";
  ASSERT_EQ(kelmora::testing::runShell(paths_->folder(),
                                       "gzip -c '" + paths_->floppy() + "' > '" + gz + "'"),
            "");
  const std::string trace = paths_->folder() + "/../openat.trace";
  const ProgramRun result = kelmora::testing::runProgram(
      "/usr/bin/strace",
      {"-f", "-qq", "-e", "trace=openat", "-o", trace,
       std::string(KELMORA_BINARY_DIR) + "/kelmora-record", "--identify", gz},
      // The leak checker of a sanitized build cannot run under ptrace.
      {{"KELMORA_SCREEN", "text"},
       {"KELMORA_DOS_VERSION", "3.30"},
       {"ASAN_OPTIONS", "detect_leaks=0"}},
      "", paths_->folder());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind(gz + ": PC-DOS", 0), 0u) << result.out;
  std::ifstream in(trace);
  int opens = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"" + gz + "\"") != std::string::npos) ++opens;
  }
  EXPECT_EQ(opens, 1);
}

}  // namespace
