// SPDX-License-Identifier: GPL-3.0-or-later
// The distribution's shared libraries that the programs open only when a run
// first needs one (a container format, the terminal's codes, YARA rules):
// each by its versioned soname, its functions looked up once into a table of
// pointers.
#pragma once

#include <span>
#include <string>

namespace kelmora::platform {

enum class Library { kTerminfo, kVhdi, kVmdk, kBfio, kEwf, kArchive, kZlib, kLzma, kBzip2, kYara };

// What a library is opened by, and the Debian package to install when it is
// missing. The package's dependencies list every one of these packages.
struct LibraryName {
  Library library = Library::kTerminfo;
  const char* soname = "";
  const char* package = "";
};

// Every library the programs open, in one table.
std::span<const LibraryName> libraryNames();
const LibraryName& libraryName(Library library);

// One function to look up: its name and the pointer it is stored in.
struct Symbol {
  const char* name = "";
  void* pointer = nullptr;  // the address of a function pointer
  void (*store)(void* pointer, void* address) = nullptr;
};

template <typename Function>
Symbol symbol(const char* name, Function*& pointer) {
  return Symbol{.name = name, .pointer = &pointer, .store = [](void* target, void* address) {
                  *static_cast<Function**>(target) = reinterpret_cast<Function*>(address);
                }};
}

// A member of a function table named as the library's function, whose type
// is taken from the library's own header, so the two cannot differ.
#define KELMORA_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr
// The entry of `symbols()` that looks that member up by the same name.
#define KELMORA_LIBRARY_SYMBOL(name) ::kelmora::platform::symbol(#name, name)

// Opens `soname` (kept open for the rest of the process) and looks up every
// symbol; false, with `error` saying what dlopen or dlsym reported, when the
// library or one of the functions cannot be found. Every pointer is then null.
bool openSharedLibrary(const char* soname, std::span<const Symbol> symbols, std::string& error);

// The one line for a file whose reading needs a library that cannot be used:
// `what` the file is, then the library's soname and the package to install.
std::string libraryMissing(const std::string& what, Library library);

// The test seam: true while a test makes the library count as not
// installed. Nothing but the tests sets it.
bool libraryMissingForTest(Library library);
void setLibraryMissingForTest(Library library, bool missing);

// Makes a library count as not installed for the scope of a test.
class ScopedLibraryMissing {
 public:
  explicit ScopedLibraryMissing(Library library) : library_(library) {
    setLibraryMissingForTest(library_, true);
  }
  ~ScopedLibraryMissing() { setLibraryMissingForTest(library_, false); }
  ScopedLibraryMissing(const ScopedLibraryMissing&) = delete;
  ScopedLibraryMissing& operator=(const ScopedLibraryMissing&) = delete;

 private:
  Library library_;
};

// A table of one library's functions (a struct naming its `kLibrary` and
// listing its `symbols()`), opened and looked up on the first call; null
// when the library cannot be used, then on every later call too.
template <typename Table>
const Table* loadLibrary() {
  static Table table;
  static const bool found = [] {
    std::string ignored;
    return openSharedLibrary(libraryName(Table::kLibrary).soname, table.symbols(), ignored);
  }();
  if (!found || libraryMissingForTest(Table::kLibrary)) return nullptr;
  return &table;
}

}  // namespace kelmora::platform
