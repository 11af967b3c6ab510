// Finding the reference table and the build catalogue on the host.
#include "platform/host/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The host name in the current directory that DOS sees as KELMORA.DAT.
std::optional<std::string> tableHereName() {
  const HostDescriptor here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here.valid()) return std::nullopt;
  return findHostName(here.get(), kTableName);
}

}  // namespace

DataFile resolveDataFile(const Settings& settings) {
  return resolveDataFile(settings, installedDataDirectory());
}

DataFile resolveDataFile(const Settings& settings, const std::string& installedDirectory) {
  if (!settings.dataFile.empty()) return DataFile{settings.dataFile, true};
  if (const std::optional<std::string> here = tableHereName()) return DataFile{"./" + *here, false};
  const std::string installed = inDirectory(installedDirectory, kTableName);
  if (exists(installed)) return DataFile{installed, true};
  return DataFile{};
}

std::string installedDataDirectory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return "";
  return (program.parent_path() / ".." / "share" / "kelmora").string();
}

std::string findBuildCatalogue(const DataFile& table) {
  return findBuildCatalogue(table, installedDataDirectory());
}

std::string findBuildCatalogue(const DataFile& table, const std::string& installedDirectory) {
  if (!table.hostPath.empty()) {
    const std::string beside =
        (std::filesystem::path(table.hostPath).parent_path() / kCatalogueName).string();
    if (exists(beside)) return beside;
  }
  const std::string installed = inDirectory(installedDirectory, kCatalogueName);
  return exists(installed) ? installed : std::string();
}

}  // namespace kelmora::platform
