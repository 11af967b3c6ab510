// SPDX-License-Identifier: GPL-3.0-or-later
// The table's lock and the files written beside it: a second lock waits for
// the first, the lock file is never reached through a link, and a new file
// has no name (or TABLE.new where unnamed files are refused) until it is
// placed, and none left when it is not.
#include "recorder/table_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::recorder {
namespace {

namespace fs = std::filesystem;
using kelmora::testing::namesIn;
using kelmora::testing::TempTree;

struct stat statOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(TableLockTest, ASecondLockWaitsUntilTheFirstHolderEnds) {
  TempTree tree;
  const std::string table = tree.file("table.dat", "table");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    std::string error;
    const std::unique_ptr<TableLock> lock = TableLock::take(table, 0644, error);
    const char held = lock ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) _exit(1);
    pause();  // until killed, the lock held
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    std::string error;
    const std::unique_ptr<TableLock> lock = TableLock::take(table, 0644, error);
    locked = lock != nullptr;
  });
  // However long it is given, the second cannot have the lock while the
  // first holds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(locked);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  waiter.join();
  EXPECT_TRUE(locked) << "a killed holder's lock goes with it";
  EXPECT_EQ(namesIn(tree.root()), (std::vector<std::string>{"table.dat", "table.dat.lock"}));
  EXPECT_EQ(fs::file_size(table + ".lock"), 0u);
  close(ready[0]);
  close(ready[1]);
}

TEST(TableLockTest, TheLockFileIsNeverReachedThroughALinkOrAPipe) {
  TempTree tree;
  const std::string table = tree.file("table.dat", "table");
  tree.directory("elsewhere");
  tree.symlink(tree.path("elsewhere/made.lock"), "table.dat.lock");
  std::string error;
  EXPECT_EQ(TableLock::take(table, 0644, error), nullptr);
  EXPECT_EQ(error,
            "cannot lock " + table + " with " + table + ".lock: Too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(tree.path("elsewhere/made.lock")));

  const std::string piped = tree.file("piped.dat", "table");
  ASSERT_EQ(mkfifo((piped + ".lock").c_str(), 0644), 0);
  EXPECT_EQ(TableLock::take(piped, 0644, error), nullptr);
  EXPECT_EQ(error, "cannot lock " + piped + " with " + piped + ".lock: it is not a file");
}

TEST(TableLockTest, TheLockFileHasTheTablesReadAndWriteBits) {
  TempTree tree;
  const std::string table = tree.file("table.dat", "table", 0640);
  const mode_t previous = umask(022);
  std::string error;
  EXPECT_NE(TableLock::take(table, S_IFREG | 04750, error), nullptr) << error;
  umask(previous);
  EXPECT_EQ(statOf(table + ".lock").st_mode & 07777, 0640u);
}

// Written, the file is not in the directory (or is TABLE.new when unnamed
// files are refused); placed, it is the destination alone, with the table's
// mode; given up, it leaves nothing.
TEST(PendingFileTest, HasNoNameUntilPlacedAndLeavesNothingWhenGivenUp) {
  struct Case {
    const char* name;
    bool unnamedRefused;
    std::vector<std::string> whileWritten;
  };
  const Case cases[] = {
      {"unnamed", false, {"table.dat"}},
      {"unnamed files refused", true, {"table.dat", "table.dat.new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const std::string table = tree.file("table.dat", "old", 0640);
    std::string error;
    {
      const std::unique_ptr<PendingFile> file = PendingFile::create(table, c.unnamedRefused, error);
      ASSERT_NE(file, nullptr) << error;
      ASSERT_TRUE(file->write("new", 3));
      ASSERT_TRUE(file->finish(statOf(table), error)) << error;
      EXPECT_EQ(namesIn(tree.root()), c.whileWritten);
      EXPECT_EQ(testing::readFile(file->reopenPath()), "new");
      std::vector<std::string> whileNamed;
      ASSERT_TRUE(file->placeAs(table, [&] { whileNamed = namesIn(tree.root()); }));
      EXPECT_EQ(whileNamed, (std::vector<std::string>{"table.dat", "table.dat.new"}));
    }
    EXPECT_EQ(namesIn(tree.root()), (std::vector<std::string>{"table.dat"}));
    EXPECT_EQ(testing::readFile(table), "new");
    EXPECT_EQ(statOf(table).st_mode & 07777, 0640u);
    {
      const std::unique_ptr<PendingFile> given =
          PendingFile::create(table, c.unnamedRefused, error);
      ASSERT_NE(given, nullptr) << error;
      ASSERT_TRUE(given->write("dropped", 7));
    }
    EXPECT_EQ(namesIn(tree.root()), (std::vector<std::string>{"table.dat"}));
    EXPECT_EQ(testing::readFile(table), "new");
  }
}

}  // namespace
}  // namespace kelmora::recorder
