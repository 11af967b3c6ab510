// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: a scratch host directory tree made at test time and removed
// afterwards, with files of given bytes, modes and modification times; the
// one conversion of a wall-clock stamp to host time; the current directory
// and the time zone changed for a scope.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmora::testing {

// A wall-clock stamp as a DOS directory entry holds it (seconds are halved
// when packed). The test tools run with TZ=UTC, so a stamp is a UTC time.
struct Stamp {
  int year = 1987;
  int month = 8;
  int day = 3;
  int hour = 12;
  int minute = 0;
  int second = 0;
};

// Converts a stamp, read as UTC, to the host's time.
inline std::time_t utc(const Stamp& stamp) {
  std::tm fields{};
  fields.tm_year = stamp.year - 1900;
  fields.tm_mon = stamp.month - 1;
  fields.tm_mday = stamp.day;
  fields.tm_hour = stamp.hour;
  fields.tm_min = stamp.minute;
  fields.tm_sec = stamp.second;
  return timegm(&fields);
}

inline std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  return utc(Stamp{year, month, day, hour, minute, second});
}

// The names in a directory, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets a file's access and modification times to the moment; false on failure.
inline bool setModified(const std::string& path, std::time_t moment) {
  const struct timespec times[2] = {{moment, 0}, {moment, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  // A test may have taken the owner's rights away from the root; they come
  // back so that everything below it can be removed.
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file with the bytes and the mode, and stamps it when `modified`
  // is not 0.
  std::string file(const std::string& relative, const std::string& bytes, mode_t mode = 0644,
                   std::time_t modified = 0) const {
    const std::string full = path(relative);
    std::FILE* out = std::fopen(full.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot create " + full);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    if (modified != 0) setModified(full, modified);
    chmod(full.c_str(), mode);
    return full;
  }
  std::string directory(const std::string& relative) const {
    const std::string full = path(relative);
    mkdir(full.c_str(), 0755);
    return full;
  }
  void symlink(const std::string& target, const std::string& relative) const {
    if (::symlink(target.c_str(), path(relative).c_str()) != 0) {
      throw std::runtime_error("cannot link " + relative);
    }
  }

 private:
  std::string root_;
};

// Makes a directory the process's current one for the scope.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& path) : previous_(open(".", O_RDONLY)) {
    if (chdir(path.c_str()) != 0) throw std::runtime_error("cannot enter " + path);
  }
  ~CurrentDirectory() {
    if (previous_ >= 0) {
      // A destructor has no way to report that going back failed.
      [[maybe_unused]] const int back = fchdir(previous_);
      close(previous_);
    }
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  int previous_;
};

// Sets TZ for the scope.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      previous_ = old;
      hadPrevious_ = true;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (hadPrevious_) {
      setenv("TZ", previous_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace kelmora::testing
