// SPDX-License-Identifier: GPL-3.0-or-later
// Opening libraries by soname and looking up their functions, the table of
// sonames, and a drive whose container needs a library that is missing.
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/drives/drive.h"
#include "testing/container_fixture.h"

namespace kelmora::platform {
namespace {

namespace fixture = kelmora::testing;

// zlib is installed wherever the programs build; its version call needs no
// argument, so a wrong address would show.
using ZlibVersion = const char* (*)();

TEST(SharedLibrary, OpensByItsSonameAndLooksUpEveryFunction) {
  struct Case {
    const char* name;
    const char* soname;
    std::vector<const char*> functions;
    bool found;
    std::string errorNames;  // what the error names when nothing is found
  };
  const std::vector<Case> cases = {
      {"the library and its functions", "libz.so.1", {"zlibVersion", "crc32"}, true, ""},
      {"a soname no package installs",
       "libkelmora-none.so.7",
       {"zlibVersion"},
       false,
       "libkelmora-none.so.7"},
      {"a function the library lacks",
       "libz.so.1",
       {"zlibVersion", "kelmora_none"},
       false,
       "kelmora_none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZlibVersion> pointers(c.functions.size(), nullptr);
    std::vector<Symbol> symbols;
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
      symbols.push_back(symbol(c.functions[i], pointers[i]));
    }
    std::string error;
    EXPECT_EQ(openSharedLibrary(c.soname, symbols, error), c.found);
    if (c.found) {
      EXPECT_EQ(error, "");
      ASSERT_NE(pointers[0], nullptr);
      EXPECT_EQ(std::string(pointers[0]()).substr(0, 2), "1.");
      EXPECT_NE(pointers[1], nullptr);
    } else {
      EXPECT_NE(error.find(c.errorNames), std::string::npos) << error;
      for (ZlibVersion pointer : pointers) EXPECT_EQ(pointer, nullptr);
    }
  }
}

// A table as the glue units write them, over the terminfo library.
struct TerminfoNumbers {
  static constexpr Library kLibrary = Library::kTerminfo;
  int (*tigetnum)(const char*) = nullptr;
  std::vector<Symbol> symbols() { return {symbol("tigetnum", tigetnum)}; }
};

TEST(SharedLibrary, TableIsLoadedOnceAndTheTestSeamHidesIt) {
  const TerminfoNumbers* first = loadLibrary<TerminfoNumbers>();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->tigetnum, nullptr);
  {
    const ScopedLibraryMissing missing(Library::kTerminfo);
    EXPECT_EQ(loadLibrary<TerminfoNumbers>(), nullptr);
  }
  EXPECT_EQ(loadLibrary<TerminfoNumbers>(), first);
}

// The programs' tests run where every library of the table is installed, so
// a soname that does not open is a wrong one.
TEST(SharedLibrary, EveryLibraryOfTheTableOpensByItsSoname) {
  std::set<std::string> sonames;
  for (const LibraryName& name : libraryNames()) {
    SCOPED_TRACE(name.soname);
    EXPECT_TRUE(sonames.insert(name.soname).second) << "listed twice";
    EXPECT_EQ(&libraryName(name.library), &name);
    std::string error;
    EXPECT_TRUE(openSharedLibrary(name.soname, {}, error)) << error;
  }
}

// A container whose library is missing is refused in one line that names the
// image, the soname and the package; one read by the project's own reader
// needs no library.
class LibraryDrive : public ::testing::Test {
 protected:
  fixture::TempTree work;
};

TEST_F(LibraryDrive, MissingOneIsRefusedNamingTheImageTheSonameAndThePackage) {
  ASSERT_EQ(fixture::convertSmallDisk(work, "d.vhd", {"-O", "vpc"}), "");
  ASSERT_EQ(
      fixture::runShell(work.root(),
                        "qemu-img convert -O vmdk -o subformat=streamOptimized disk.img d.vmdk && "
                        "qemu-img convert -O qcow2 disk.img d.qcow2 && "
                        "qemu-img convert -O vhdx disk.img d.vhdx && "
                        "ewfacquire -u -q -t d disk.img >/dev/null && "
                        "zip -q z.zip disk.img && gzip -k disk.img && xz -k disk.img && "
                        "bzip2 -k disk.img && "
                        "qemu-img convert -O vpc -o subformat=fixed disk.img f.vhd && "
                        "zip -q v.zip f.vhd"),
      "");
  struct Case {
    const char* name;
    Library missing;
    const char* setting;
    std::string error;  // after the image's path; empty when the drive opens
  };
  const std::vector<Case> cases = {
      {"fixed VHD", Library::kVhdi, "f.vhd",
       " is a VHD image, and reading it needs libvhdi.so.1 (install the Debian package "
       "libvhdi1)"},
      {"dynamic VHD, read by its own reader", Library::kVhdi, "d.vhd", ""},
      {"stream-optimised VMDK", Library::kVmdk, "d.vmdk",
       " is a VMDK image, and reading it needs libvmdk.so.1 (install the Debian package "
       "libvmdk1)"},
      {"stream-optimised VMDK without libbfio", Library::kBfio, "d.vmdk",
       " is a VMDK image, and reading it needs libbfio.so.1 (install the Debian package "
       "libbfio1)"},
      {"QCOW2 without zlib", Library::kZlib, "d.qcow2",
       " is a QCOW image, and reading it needs libz.so.1 (install the Debian package "
       "zlib1g)"},
      {"EWF", Library::kEwf, "d.E01",
       " is an EWF image, and reading it needs libewf.so.2 (install the Debian package "
       "libewf2)"},
      {"zip", Library::kArchive, "z.zip",
       " is an archive, and reading it needs libarchive.so.13 (install the Debian package "
       "libarchive13)"},
      {"gzip stream", Library::kZlib, "disk.img.gz",
       " is a compressed image, and reading it needs libz.so.1 (install the Debian package "
       "zlib1g)"},
      {"xz stream", Library::kLzma, "disk.img.xz",
       " is a compressed image, and reading it needs liblzma.so.5 (install the Debian package "
       "liblzma5)"},
      {"bzip2 stream", Library::kBzip2, "disk.img.bz2",
       " is a compressed image, and reading it needs libbz2.so.1.0 (install the Debian package "
       "libbz2-1.0)"},
      {"VHD in a zip", Library::kVhdi, "v.zip",
       "#f.vhd is a VHD image, and reading it needs libvhdi.so.1 (install the Debian package "
       "libvhdi1)"},
      {"plain VHDX, read by its own reader", Library::kVhdi, "d.vhdx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedLibraryMissing missing(c.missing);
    const std::string image = work.path(c.setting);
    DriveOpening opening = openDrive(image + "@1");
    if (c.error.empty()) {
      ASSERT_NE(opening.drive, nullptr) << opening.error;
      EXPECT_TRUE(opening.drive->readDirectory({}).has_value());
      continue;
    }
    EXPECT_EQ(opening.drive, nullptr);
    EXPECT_EQ(opening.error, image + c.error);
  }
  // Once installed again, the same image opens.
  EXPECT_EQ(
      fixture::rootDiffersFromMdir(work.path("f.vhd") + "@1", work.path("disk.img") + "@@1048576"),
      "");
}

// libvhdi and libewf each export their own copies of helper libraries under
// the same names (libbfio's among them, which libvmdk takes from libbfio
// itself): loaded side by side in one process, each still reads through its
// own. A fixed VHD and a flat VMDK are the layouts that go to their libraries.
TEST_F(LibraryDrive, LibrariesWithHelpersOfTheSameNamesReadSideBySide) {
  ASSERT_EQ(fixture::convertSmallDisk(work, "f.vhd", {"-O", "vpc", "-o", "subformat=fixed"}), "");
  ASSERT_EQ(fixture::runShell(work.root(),
                              "qemu-img convert -O vmdk -o subformat=monolithicFlat disk.img "
                              "f.vmdk && "
                              "ewfacquire -u -q -t d disk.img >/dev/null"),
            "");
  const std::vector<const char*> images = {"f.vhd", "f.vmdk", "d.E01"};
  std::vector<DriveOpening> drives;
  for (const char* image : images) {
    SCOPED_TRACE(image);
    drives.push_back(openDrive(work.path(image) + "@1"));
    ASSERT_NE(drives.back().drive, nullptr) << drives.back().error;
  }
  for (const char* image : images) {
    SCOPED_TRACE(image);
    EXPECT_EQ(
        fixture::rootDiffersFromMdir(work.path(image) + "@1", work.path("disk.img") + "@@1048576"),
        "");
  }
}

}  // namespace
}  // namespace kelmora::platform
