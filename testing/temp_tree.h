// Test helper: a scratch host directory tree made at test time and removed
// afterwards, with files of given bytes, modes and modification times.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

namespace kelmora::platform::testing {

// The moment of a wall-clock time in UTC.
inline std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

class TempTree {
 public:
  TempTree() {
    char pattern[] = "/tmp/kelmora-dos-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~TempTree() {
    nftw(
        root_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // A file with the bytes, the mode and, when not 0, the modification time.
  std::string file(const std::string& relative, const std::string& bytes, mode_t mode = 0644,
                   std::time_t modified = 0) const {
    const std::string full = path(relative);
    std::FILE* out = std::fopen(full.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot create " + full);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    if (modified != 0) {
      const struct timespec times[2] = {{modified, 0}, {modified, 0}};
      utimensat(AT_FDCWD, full.c_str(), times, 0);
    }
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
      static_cast<void>(fchdir(previous_));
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

}  // namespace kelmora::platform::testing
