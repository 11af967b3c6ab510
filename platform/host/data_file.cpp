// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the reference table and the build catalogue on the host.
#include "platform/host/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/drives/directory_drive.h"
#include "platform/host_descriptor.h"

namespace kelmora::platform {

namespace {

constexpr const char* kTableName = "KELMORA.DAT";
constexpr const char* kCatalogueName = "BUILDS.DAT";

bool exists(const std::string& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

std::string inDirectory(const std::string& directory, const char* name) {
  return directory.empty() ? std::string() : directory + "/" + name;
}

// The host name in the current directory that DOS sees as KELMORA.DAT. A
// directory that may be searched but not listed still yields the table by
// its own name.
std::optional<std::string> tableHereName() {
  HostDescriptor here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here.valid() && errno == EACCES) {
    here = HostDescriptor(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!here.valid()) return std::nullopt;
  return findHostName(here.get(), kTableName);
}

// The table's host path; the installed directory, found from the program's
// own path, is asked for only when the table is neither set nor here.
template <typename InstalledDirectory>
DataFile resolveDataFileWith(const Settings& settings, const InstalledDirectory& installed) {
  if (!settings.dataFile.empty()) return DataFile{settings.dataFile, true};
  if (const std::optional<std::string> here = tableHereName()) return DataFile{"./" + *here, false};
  const std::string path = inDirectory(installed(), kTableName);
  if (exists(path)) return DataFile{path, true};
  return DataFile{};
}

// The catalogue beside the table in use, else the installed one.
template <typename InstalledDirectory>
std::string findBuildCatalogueWith(const DataFile& table, const InstalledDirectory& installed) {
  if (!table.hostPath.empty()) {
    const std::string beside =
        (std::filesystem::path(table.hostPath).parent_path() / kCatalogueName).string();
    if (exists(beside)) return beside;
  }
  const std::string path = inDirectory(installed(), kCatalogueName);
  return exists(path) ? path : std::string();
}

}  // namespace

DataFile resolveDataFile(const Settings& settings) {
  return resolveDataFileWith(settings, [] { return installedDataDirectory(); });
}

DataFile resolveDataFile(const Settings& settings, const std::string& installedDirectory) {
  return resolveDataFileWith(settings, [&] { return installedDirectory; });
}

std::string installedDataDirectory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return "";
  return (program.parent_path() / ".." / "share" / "kelmora").string();
}

std::string findBuildCatalogue(const DataFile& table) {
  return findBuildCatalogueWith(table, [] { return installedDataDirectory(); });
}

std::string findBuildCatalogue(const DataFile& table, const std::string& installedDirectory) {
  return findBuildCatalogueWith(table, [&] { return installedDirectory; });
}

}  // namespace kelmora::platform
