// SPDX-License-Identifier: GPL-3.0-or-later
// Where the host finds the reference table the checker opens as KELMORA.DAT,
// and the catalogue of genuine builds that identification reads beside it.
#pragma once

#include <string>

#include "platform/host/settings.h"

namespace kelmora::platform {

struct DataFile {
  std::string hostPath;  // empty: no table anywhere; the checker's open then fails
  // True for a table from KELMORA_DAT or the installed copy: the program's own
  // data, opened read-only and shown to DOS as an ordinary file. False for the
  // user's KELMORA.DAT in the current directory, which keeps DOS's read-only rule.
  bool programData = false;
};

// The table, in this order: the file KELMORA_DAT names; KELMORA.DAT in the
// host's current directory (names match as DOS matches them); the table
// installed in `installedDirectory`. The default is installedDataDirectory().
DataFile resolveDataFile(const Settings& settings);
DataFile resolveDataFile(const Settings& settings, const std::string& installedDirectory);

// The data directory installed with the program: ../share/kelmora from the
// directory that holds the running executable; empty when that is unknown.
std::string installedDataDirectory();

// BUILDS.DAT beside the table in use, else in `installedDirectory`; empty when
// there is neither. The default is installedDataDirectory().
std::string findBuildCatalogue(const DataFile& table);
std::string findBuildCatalogue(const DataFile& table, const std::string& installedDirectory);

}  // namespace kelmora::platform
