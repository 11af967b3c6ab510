// Test helper (header only): runs a program of the build as a user runs it,
// with its own KELMORA_ settings, standard input and working directory, and
// reads the cells dumps it writes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kelmora::testing {

struct ProgramRun {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

inline std::string readAllFrom(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Runs `program` with the arguments in `directory`. The environment is the
// test's without any KELMORA_ setting and with TZ=UTC, plus `settings`.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& settings,
                             const std::string& input, const std::filesystem::path& directory) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.rfind("KELMORA_", 0) != 0 && entry.rfind("TZ=", 0) != 0) {
      environment.push_back(entry);
    }
  }
  environment.push_back("TZ=UTC");
  for (const auto& [name, value] : settings) {
    if (name != "TZ") environment.push_back(name + "=" + value);
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  ProgramRun result;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(directory.c_str()) != 0) _exit(120);
    std::vector<char*> args, envs;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) envs.push_back(e.data());
    envs.push_back(nullptr);
    execve(program.c_str(), args.data(), envs.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A program that ends before it reads its input must not take the test along.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
    result.err = "(input not taken) ";
  std::signal(SIGPIPE, previous);
  close(in[1]);
  result.out = readAllFrom(out[0]);
  result.err += readAllFrom(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// One dump of the cells screen mode.
struct CellsDump {
  std::string header;                   // "screen input" or "screen exit N"
  std::vector<std::string> rows;        // UTF-8, trailing blanks cut
  std::vector<std::string> attributes;  // 160 hex digits a row
  std::string cursor;                   // "cursor ROW COLUMN"
  std::vector<std::string> bells;       // "bell ROW COLUMN" lines
};

inline std::vector<CellsDump> parseCellsDumps(const std::string& out) {
  std::vector<CellsDump> dumps;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("screen ", 0) != 0) continue;
    CellsDump dump;
    dump.header = line;
    for (int r = 0; r < 25 && std::getline(lines, line); ++r) {
      line.erase(line.find_last_not_of(' ') + 1);
      dump.rows.push_back(line);
    }
    std::getline(lines, line);  // "attributes"
    for (int r = 0; r < 25 && std::getline(lines, line); ++r) dump.attributes.push_back(line);
    while (std::getline(lines, line) && line != "end") {
      if (line.rfind("cursor ", 0) == 0) dump.cursor = line;
      if (line.rfind("bell ", 0) == 0) dump.bells.push_back(line);
    }
    dumps.push_back(dump);
  }
  return dumps;
}

}  // namespace kelmora::testing
