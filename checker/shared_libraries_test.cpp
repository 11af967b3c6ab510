// SPDX-License-Identifier: GPL-3.0-or-later
// Which of the distribution's libraries a run of kelmora loads (seen through
// the dynamic loader's own trace): only libc and libm at start, a container's
// library only for that container, terminfo only for the terminal; and a run
// whose drive needs a missing library checks nothing and ends with status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/linux_host.h"
#include "platform/shared_library.h"
#include "testing/container_fixture.h"
#include "testing/program_run.h"

namespace {

namespace fs = std::filesystem;
namespace fixture = kelmora::testing;
using kelmora::platform::Library;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The names of the libraries the loader's trace (LD_DEBUG=files) shows loaded.
std::set<std::string> loadedLibraries(const std::string& trace) {
  std::set<std::string> names;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("file=");
    if (at == std::string::npos) continue;
    const std::string path = line.substr(at + 5, line.find_first_of(" \t", at) - at - 5);
    names.insert(fs::path(path).filename().string());
  }
  return names;
}

std::set<std::string> tableSonames(const std::set<std::string>& names) {
  std::set<std::string> found;
  for (const kelmora::platform::LibraryName& name : kelmora::platform::libraryNames()) {
    if (names.count(name.soname) != 0) found.insert(name.soname);
  }
  return found;
}

class SharedLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(KELMORA_SOURCE_DIR) / "KELMORA.DAT",
                  fs::path(work.root()) / "KELMORA.DAT");
    ASSERT_EQ(fixture::makeFloppyImage(work.path("floppy.img"), fixture::containerTestFiles()), "");
    ASSERT_EQ(fixture::runShell(work.root(),
                                "mkdir drive && MTOOLS_SKIP_CHECK=1 mcopy -s -m -i floppy.img "
                                "::/COMMAND.COM ::/IBMBIO.COM ::/IBMDOS.COM drive/ && "
                                "qemu-img convert -O vpc floppy.img f.vhd && "
                                "qemu-img convert -O vpc -o subformat=fixed floppy.img "
                                "fixed.vhd && "
                                "qemu-img convert -O vhdx floppy.img f.vhdx && "
                                "qemu-img convert -O qcow2 floppy.img f.qcow2 && "
                                "zip -q v.zip f.vhd && xz -k floppy.img"),
              "");
  }

  fixture::TempTree work;
};

TEST_F(SharedLibraries, RunLoadsOnlyWhatItsDriveAndScreenNeed) {
  struct Case {
    const char* name;
    const char* drive;
    const char* screen;
    std::set<std::string> loaded;  // of the table's libraries
  };
  const std::vector<Case> cases = {
      {"a directory drive", "drive", "text", {}},
      {"a raw floppy image", "floppy.img", "text", {}},
      {"a plain VHDX, read by the project's own reader", "f.vhdx", "text", {}},
      {"a dynamic VHD, read by the project's own reader", "f.vhd", "text", {}},
      {"a fixed VHD", "fixed.vhd", "text", {"libvhdi.so.1"}},
      {"a QCOW2, read by the project's own reader", "f.qcow2", "text", {"libz.so.1"}},
      // libarchive brings the three compression libraries.
      {"a VHD in a zip",
       "v.zip",
       "text",
       {"libarchive.so.13", "libz.so.1", "liblzma.so.5", "libbz2.so.1.0"}},
      {"an xz stream, decoded without libarchive", "floppy.img.xz", "text", {"liblzma.so.5"}},
      {"a directory drive on the terminal", "drive", "terminal", {"libtinfo.so.6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixture::ProgramRun run =
        fixture::runProgram(std::string(KELMORA_BINARY_DIR) + "/kelmora", {"A:"},
                            {{"KELMORA_SCREEN", c.screen},
                             {"KELMORA_DOS_VERSION", "3.30"},
                             {"KELMORA_DRIVE_A", work.path(c.drive)},
                             {"TERM", "xterm"},
                             {"LD_DEBUG", "files"}},
                            "", work.root());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("All apears to be well for PC-DOS version 3.3"), std::string::npos);
    const std::set<std::string> loaded = loadedLibraries(run.err);
    EXPECT_EQ(tableSonames(loaded), c.loaded) << run.err;
    // What a libyal library or libarchive brings is loaded after it; a run
    // that needs none starts and ends with the C library and libm alone (the
    // sanitizers bring their own runtimes).
    if (c.loaded.empty() && !kSanitized) {
      EXPECT_EQ(loaded, (std::set<std::string>{"libc.so.6", "libm.so.6"}));
    }
  }
}

// Runs the host as kelmora's main does, in this process, with the settings
// given; the status it ends with, what it wrote to standard error, and
// whether the check was started.
struct HostRun {
  int status = -1;
  std::string err;
  bool checked = false;
};

HostRun runHost(const std::vector<std::string>& arguments,
                const std::vector<std::pair<std::string, std::string>>& settings) {
  std::vector<std::string> names;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.rfind("KELMORA_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);

  HostRun result;
  char path[] = "/tmp/kelmora-stderr-XXXXXX";
  const int capture = mkstemp(path);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  result.status = kelmora::platform::runOnLinuxHost(
      arguments, [&result](kelmora::platform::LinuxHost&) { result.checked = true; }, nullptr);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(capture);
  result.err = fixture::readFile(path);
  unlink(path);
  return result;
}

TEST_F(SharedLibraries, DriveNeedingAMissingLibraryIsNotCheckedAndTheRunEndsWithStatusTwo) {
  const std::string vhd = work.path("fixed.vhd");
  const std::string needs =
      " is a VHD image, and reading it needs libvhdi.so.1 (install the Debian package libvhdi1)";
  const std::string accepts = "; it accepts a host directory, a FAT disk image or a block device";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a drive setting",
       {"A:"},
       {{"KELMORA_DRIVE_A", vhd}},
       "kelmora: KELMORA_DRIVE_A: " + vhd + needs + accepts + "\n"},
      {"the host path argument",
       {vhd},
       {},
       "kelmora: " + vhd + needs + "; it cannot be used as a drive\n"},
  };
  const kelmora::platform::ScopedLibraryMissing missing(Library::kVhdi);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> settings = c.settings;
    settings.emplace_back("KELMORA_SCREEN", "text");
    settings.emplace_back("KELMORA_DOS_VERSION", "3.30");
    const HostRun run = runHost(c.arguments, settings);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.checked);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
