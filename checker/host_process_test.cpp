// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora's process on the host, run as a user runs it from a folder that
// holds a genuine PC-DOS 3.30 tree: a table setting that names no regular
// file, a signal at the pause in text mode, and the table in a folder that
// may be searched but not listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/expected_screens.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"
#include "testing/text_helpers.h"

namespace {

namespace fs = std::filesystem;
using kelmora::testing::ProgramRun;
using kelmora::testing::TempTree;

const kelmora::testing::Release& pcDos330() { return kelmora::testing::tableReleases()[7]; }

std::string kelmora() { return std::string(KELMORA_BINARY_DIR) + "/kelmora"; }

class HostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(tree.root(), fs::perms(0755));
    ASSERT_EQ(kelmora::testing::makeReleaseDirectory(tree.path("dos"), pcDos330()), "");
    fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT", tree.path("dos/KELMORA.DAT"));
  }

  ProgramRun run(const std::vector<std::string>& arguments,
                 std::map<std::string, std::string> settings,
                 const std::string& folder = "dos") const {
    settings.emplace("KELMORA_SCREEN", "text");
    settings.emplace("KELMORA_DOS_VERSION", "3.30");
    return kelmora::testing::runProgram(kelmora(), arguments, settings, "", tree.path(folder));
  }

  TempTree tree;
};

TEST_F(HostProcess, ATableSettingThatNamesNoRegularFileIsMalformed) {
  const std::string fifo = tree.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  tree.directory("tables");
  for (const std::string& value : {tree.path("tables"), std::string("/dev/null"), fifo}) {
    for (const char* status : {"dos", "verdict"}) {
      SCOPED_TRACE(value + ", " + status);
      const ProgramRun result = run({}, {{"KELMORA_DAT", value}, {"KELMORA_STATUS", status}});
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "kelmora: KELMORA_DAT=\"" + value +
                                "\" is not accepted: the path of an existing regular file, the "
                                "reference table\n");
    }
  }
  // The folder's own table and tree give the all-clear.
  const ProgramRun clean = run({}, {{"KELMORA_STATUS", "verdict"}});
  EXPECT_EQ(clean.status, 0) << clean.err;
}

// The run pauses after a wrong size, its keyboard a terminal and its report
// going to a pipe; a signal there ends it with the report so far written.
TEST_F(HostProcess, ASignalAtThePauseInTextModeWritesTheReportSoFar) {
  ASSERT_EQ(kelmora::testing::makeReleaseDirectory(tree.path("tampered"), pcDos330(), {4, 0, 0}),
            "");
  const std::vector<std::string> environment = kelmora::testing::childEnvironment(
      {{"KELMORA_SCREEN", "text"}, {"KELMORA_DOS_VERSION", "3.30"}});
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string side = ptsname(terminal);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();
      const int keyboard = open(side.c_str(), O_RDWR);
      dup2(keyboard, 0);
      dup2(report[1], 1);
      dup2(keyboard, 2);
      if (chdir(tree.path("dos").c_str()) != 0) _exit(120);
      std::vector<std::string> argv = {kelmora(), tree.path("tampered")};
      std::vector<char*> args, envs;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      std::vector<std::string> variables = environment;
      for (std::string& e : variables) envs.push_back(e.data());
      envs.push_back(nullptr);
      execve(args[0], args.data(), envs.data());
      _exit(127);
    }
    close(report[1]);
    // The pause shows the prompt on the terminal: the run waits there.
    std::string shown;
    char chunk[4096];
    while (shown.find("to continue.") == std::string::npos) {
      pollfd ready{terminal, POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no pause: " << shown;
      const ssize_t got = read(terminal, chunk, sizeof chunk);
      ASSERT_GT(got, 0);
      shown.append(chunk, static_cast<std::size_t>(got));
    }
    kill(child, signalNumber);
    std::string out;
    for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) > 0;) {
      out.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(report[0]);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
    EXPECT_EQ(
        kelmora::testing::splitLines(out),
        kelmora::testing::belowTitleBox(kelmora::testing::joinedRows({
            {"Found: COMMAND.COM, 25311 bytes, 03/17/87 12:00:00",
             "Found: IBMBIO.COM, 22100 bytes, 03/18/87 12:00:00",
             "Found: IBMDOS.COM, 30159 bytes, 03/17/87 12:00:00", kelmora::testing::kTakeTwoLine},
            kelmora::testing::sizeAdviceRows("COMMAND.COM", "PC-DOS 3.3", 25311, 25307),
            {"", kelmora::testing::kPausePrompt},
        })));
  }
}

// As an ordinary user, from a folder it may search but not list, the table
// there is found by its name.
TEST_F(HostProcess, TheTableInAFolderThatCannotBeListedIsFoundByItsName) {
  tree.directory("unlisted");
  fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT", tree.path("unlisted/KELMORA.DAT"));
  // Writable for the ordinary user, as the check opens it for writing.
  fs::permissions(tree.path("unlisted/KELMORA.DAT"), fs::perms(0666));
  fs::permissions(tree.path("unlisted"), fs::perms(0311));
  const kelmora::testing::Invocation invocation =
      kelmora::testing::asOrdinaryUser(kelmora(), {"A:"}, tree.root());
  const ProgramRun result = kelmora::testing::runProgram(invocation.program, invocation.arguments,
                                                         {{"KELMORA_SCREEN", "text"},
                                                          {"KELMORA_DOS_VERSION", "3.30"},
                                                          {"KELMORA_STATUS", "verdict"},
                                                          {"KELMORA_DRIVE_A", tree.path("dos")}},
                                                         "", tree.path("unlisted"));
  fs::permissions(tree.path("unlisted"), fs::perms(0755));
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = kelmora::testing::splitLines(result.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), kelmora::testing::allClearLine("PC-DOS", "3.3")),
            lines.end())
      << result.out;
}

}  // namespace
