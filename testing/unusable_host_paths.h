// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): host paths of every form that a program must
// refuse as a drive, made with the real tools, beside a folder that holds a
// genuine PC-DOS 3.30 tree and the bundled table, so that a run which checked
// the current drive instead would give the all-clear; and the runner that
// starts a program in that folder as an ordinary user (nobody under root),
// so that a file without read permission cannot be read; the test suite
// that makes them once, and the check of a refusal.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/dos_releases.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::testing {

struct UnusablePath {
  std::string name;
  std::string argument;
  // What the program's line says of it, after the program's name; for a
  // damaged container only how it starts, the rest being the reader's words.
  std::string reason;
  bool reasonIsPrefix = false;
};

class UnusableHostPaths {
 public:
  UnusableHostPaths() {
    const Release& pcDos330 = tableReleases()[7];
    std::filesystem::permissions(tree_.root(), std::filesystem::perms(0755));
    check(makeReleaseDirectory(folder(), pcDos330));
    std::filesystem::copy_file(std::filesystem::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT",
                               folder() + "/KELMORA.DAT");
    // Writable for the ordinary user too, as the check opens it for writing.
    std::filesystem::permissions(folder() + "/KELMORA.DAT", std::filesystem::perms(0666));
    check(makeReleaseImage(floppy(), pcDos330));

    const std::string unusable = tree_.path("unreadable.img");
    std::filesystem::copy_file(floppy(), unusable);
    chmod(unusable.c_str(), 0);
    const std::string notes = tree_.file("notes.txt", "not a disk\n");
    const std::string zeroed = tree_.path("zeroed.img");
    check(makeReleaseImage(zeroed, pcDos330));
    {
      std::fstream image(zeroed, std::ios::binary | std::ios::in | std::ios::out);
      image.write(std::string(512, '\0').data(), 512);
    }
    const std::string disk = tree_.path("disk.img");
    check(makePartitionedImage(disk, 8, "start=2048, size=8192, type=6\n"));
    check(formatPartition(disk, 2048, {12, 4096, "", {}}, releaseFiles(pcDos330)));
    const std::string noFat = tree_.path("linux.img");
    check(makePartitionedImage(noFat, 8, "start=2048, size=8192, type=83\n"));
    const std::string cut = tree_.path("cut.vdi");
    check(runTool({"qemu-img", "convert", "-O", "vdi", floppy(), cut}));
    std::filesystem::resize_file(cut, 512);
    const std::string fifo = tree_.path("pipe");
    mkfifo(fifo.c_str(), 0644);

    paths_ = {
        {"a path that names nothing", tree_.path("absent.img"),
         tree_.path("absent.img") + " does not exist"},
        {"a relative path that names nothing", "../absent/disk.img",
         "../absent/disk.img does not exist"},
        {"a file that cannot be read", unusable, unusable + " cannot be opened: Permission denied"},
        {"a file that holds no FAT volume", notes, notes + " is not a FAT disk image"},
        {"an existing name in the folder, without a slash", "KELMORA.DAT",
         "KELMORA.DAT is not a FAT disk image"},
        {"a floppy whose boot sector was zeroed", zeroed, zeroed + " is not a FAT disk image"},
        {"a partition the disk lacks", disk + "@7", disk + " has no partition 7"},
        {"a disk whose partitions hold no FAT", noFat, noFat + " has no FAT partition"},
        {"a FIFO", fifo, fifo + " is neither a directory, a disk image nor a block device"},
        {"control bytes in a path, shown replaced", tree_.path("\x1b[2J/x.img"),
         tree_.path("?[2J/x.img") + " does not exist"},
        {"a damaged container", cut, cut + " is a VDI image ", true},
    };
  }

  // "" when everything was made, else what failed first.
  const std::string& error() const { return error_; }
  // The current folder of the runs: the genuine tree and the table.
  std::string folder() const { return tree_.path("dos"); }
  // A floppy image holding the same genuine files: a host path that is usable.
  std::string floppy() const { return tree_.path("floppy.img"); }
  std::string disk() const { return tree_.path("disk.img"); }
  const std::vector<UnusablePath>& unusable() const { return paths_; }

  // Runs the program of the build ("kelmora", "kelmora-record") in the
  // folder, with the text screen and PC-DOS 3.30 set, as an ordinary user.
  ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
                 std::map<std::string, std::string> settings = {}) const {
    settings.emplace("KELMORA_SCREEN", "text");
    settings.emplace("KELMORA_DOS_VERSION", "3.30");
    const Invocation invocation =
        asOrdinaryUser(std::string(KELMORA_BINARY_DIR) + "/" + program, arguments, tree_.root());
    return runProgram(invocation.program, invocation.arguments, settings, "", folder());
  }

  // Runs a shell script in the folder the same way, with the build's
  // programs (or the ordinary user's copies of them) first on PATH.
  ProgramRun runScript(const std::string& script) const {
    std::string programs = KELMORA_BINARY_DIR;
    if (geteuid() == 0) {
      programs = tree_.root();
      asOrdinaryUser(std::string(KELMORA_BINARY_DIR) + "/kelmora", {}, tree_.root());
    }
    const Invocation shell = asOrdinaryUser("/bin/sh", {"-c", script}, {});
    return runProgram(shell.program, shell.arguments, {{"PATH", programs + ":/usr/bin:/bin"}}, "",
                      folder());
  }

 private:
  void check(const std::string& failure) {
    if (error_.empty()) error_ = failure;
  }

  TempTree tree_;
  std::string error_;
  std::vector<UnusablePath> paths_;
};

// The paths, made once for the suite; every test first asserts they were.
class UnusableHostPathsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { paths_ = new UnusableHostPaths(); }
  static void TearDownTestSuite() {
    delete paths_;
    paths_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(paths_->error(), ""); }

  static inline UnusableHostPaths* paths_ = nullptr;
};

// The run refused the path: status 2, nothing on standard output, and the
// one line "PROGRAM: REASON; it cannot be used as a drive" (for a damaged
// container, a line that starts with the reason).
inline void expectRefusal(const ProgramRun& result, const std::string& program,
                          const UnusablePath& path) {
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  const std::string line = program + ": " + path.reason;
  if (path.reasonIsPrefix) {
    EXPECT_EQ(result.err.rfind(line, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  } else {
    EXPECT_EQ(result.err, line + "; it cannot be used as a drive\n");
  }
}

}  // namespace kelmora::testing
