// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the distribution's libraries with dlopen and looking up their
// functions with dlsym, and the table of their sonames and packages.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <array>

namespace kelmora::platform {

namespace {

// The sonames of Debian 12 (objdump -p), and the packages that hold them.
constexpr std::array<LibraryName, 10> kLibraries = {{
    {.library = Library::kTerminfo, .soname = "libtinfo.so.6", .package = "libtinfo6"},
    {.library = Library::kVhdi, .soname = "libvhdi.so.1", .package = "libvhdi1"},
    {.library = Library::kVmdk, .soname = "libvmdk.so.1", .package = "libvmdk1"},
    {.library = Library::kBfio, .soname = "libbfio.so.1", .package = "libbfio1"},
    {.library = Library::kEwf, .soname = "libewf.so.2", .package = "libewf2"},
    {.library = Library::kArchive, .soname = "libarchive.so.13", .package = "libarchive13"},
    {.library = Library::kZlib, .soname = "libz.so.1", .package = "zlib1g"},
    {.library = Library::kLzma, .soname = "liblzma.so.5", .package = "liblzma5"},
    {.library = Library::kBzip2, .soname = "libbz2.so.1.0", .package = "libbz2-1.0"},
    {.library = Library::kYara, .soname = "libyara.so.9", .package = "libyara9"},
}};

constexpr std::size_t indexOf(Library library) { return static_cast<std::size_t>(library); }

// The table is looked up by the enumerator's value.
constexpr bool inEnumeratorOrder() {
  for (std::size_t index = 0; index < kLibraries.size(); ++index) {
    if (indexOf(kLibraries[index].library) != index) return false;
  }
  return true;
}
static_assert(inEnumeratorOrder());

std::array<bool, kLibraries.size()> missingForTest{};

std::string lastError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

std::span<const LibraryName> libraryNames() { return kLibraries; }

const LibraryName& libraryName(Library library) { return kLibraries[indexOf(library)]; }

bool openSharedLibrary(const char* soname, std::span<const Symbol> symbols, std::string& error) {
  // Local binding: the libyal libraries each export their own copies of the
  // same helper libraries, which must not stand in for one another.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = lastError();
    return false;
  }
  for (const Symbol& symbol : symbols) {
    void* address = dlsym(handle, symbol.name);
    if (address == nullptr) {
      error = lastError();
      for (const Symbol& each : symbols) each.store(each.pointer, nullptr);
      dlclose(handle);
      return false;
    }
    symbol.store(symbol.pointer, address);
  }
  return true;
}

std::string libraryMissing(const std::string& what, Library library) {
  const LibraryName& name = libraryName(library);
  return what + ", and reading it needs " + name.soname + " (install the Debian package " +
         name.package + ")";
}

bool libraryMissingForTest(Library library) { return missingForTest[indexOf(library)]; }

void setLibraryMissingForTest(Library library, bool missing) {
  missingForTest[indexOf(library)] = missing;
}

}  // namespace kelmora::platform
