// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the table of the libraries the programs open when needed, one
// "SONAME PACKAGE" line each, for the packaging test to check against the
// package's dependencies.
#include <cstdio>

#include "platform/shared_library.h"

int main() {
  for (const kelmora::platform::LibraryName& name : kelmora::platform::libraryNames()) {
    std::printf("%s %s\n", name.soname, name.package);
  }
  return 0;
}
