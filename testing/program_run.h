// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): the one runner of child processes. It runs a
// program of the build as a user runs it, or a tool that makes a fixture,
// with the test's environment filtered in one place, its own standard input
// and working directory, and reads the cells dumps the programs write.
#pragma once

#include <fcntl.h>
#include <poll.h>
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
  int status = -1;  // the exit status, or 128 + the signal; 127 when it could not start
  std::string out;
  std::string err;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Tells the names of the test's environment that no child sees: every
// KELMORA_ setting, so that a developer's own settings never reach a test.
inline bool hiddenFromChildren(const std::string& name) { return name.rfind("KELMORA_", 0) == 0; }

// Builds a child's environment: the test's without the hidden names and the
// names set here, then TZ=UTC, then `settings` (a TZ among them is ignored).
inline std::vector<std::string> childEnvironment(
    const std::map<std::string, std::string>& settings) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    if (hiddenFromChildren(name) || name == "TZ" || settings.count(name) != 0) continue;
    environment.push_back(entry);
  }
  environment.push_back("TZ=UTC");
  for (const auto& [name, value] : settings) {
    if (name != "TZ") environment.push_back(name + "=" + value);
  }
  return environment;
}

// Runs `program` (a path) with the arguments in `directory` (the test's own
// when empty) and the environment of childEnvironment(settings); `input` is
// its standard input. Input and both outputs are served together, so a child
// that writes much before it reads never blocks.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& settings,
                             const std::string& input, const std::filesystem::path& directory) {
  std::vector<std::string> environment = childEnvironment(settings);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args, envs;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) envs.push_back(e.data());
  envs.push_back(nullptr);

  ProgramRun result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.err = "no pipe";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(120);
    execve(program.c_str(), args.data(), envs.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A program that ends before it reads its input must not take the test along.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  std::string* sinks[] = {&result.out, &result.err};
  int sources[] = {out[0], err[0]};
  while (in[1] >= 0 || sources[0] >= 0 || sources[1] >= 0) {
    pollfd watched[3] = {{in[1], POLLOUT, 0}, {sources[0], POLLIN, 0}, {sources[1], POLLIN, 0}};
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in[1] >= 0 && watched[0].revents != 0) {
      const ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // EPIPE: the program ended without reading all of its input, which a
      // run that never pauses does; any other failure is the test's own.
      if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EPIPE) {
        result.err += "(input not taken) ";
      }
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
    for (int s = 0; s < 2; ++s) {
      if (sources[s] < 0 || watched[s + 1].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(sources[s], buffer, sizeof buffer);
      if (n > 0) {
        sinks[s]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(sources[s]);
        sources[s] = -1;
      }
    }
  }
  std::signal(SIGPIPE, previous);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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

// The dump's rows from `first` on, without the blank rows at the end.
inline std::vector<std::string> rowsFrom(const CellsDump& dump, int first) {
  std::vector<std::string> rows(dump.rows.begin() + first, dump.rows.end());
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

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

// How to start `program` (a path) with the arguments as an ordinary user:
// as it is when the tests do not run as root; under root, by setpriv as
// nobody, a copy of it put in `copies` (a directory every user can reach),
// or the program itself when `copies` is empty (a system program).
struct Invocation {
  std::string program;
  std::vector<std::string> arguments;
};

inline Invocation asOrdinaryUser(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::filesystem::path& copies) {
  if (geteuid() != 0) return {program, arguments};
  std::filesystem::path copy = program;
  if (!copies.empty()) {
    copy = copies / std::filesystem::path(program).filename();
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(program, copy);
  }
  Invocation invocation{"/usr/bin/setpriv",
                        {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()}};
  invocation.arguments.insert(invocation.arguments.end(), arguments.begin(), arguments.end());
  return invocation;
}

}  // namespace kelmora::testing
