// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a step that must not hang in a child process under an alarm, so that
// a regression fails the test instead of stalling the whole run.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

namespace kelmora::testing {

// What `step` returned, told by the child, or a line saying the child hung
// (SIGALRM after `seconds`) or ended otherwise.
inline std::string outcomeWithin(unsigned seconds, const std::function<std::string()>& step) {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(ends[0]);
    ::alarm(seconds);
    const std::string told = step();
    for (std::size_t done = 0; done < told.size();) {
      const ssize_t wrote = ::write(ends[1], told.data() + done, told.size() - done);
      if (wrote <= 0) ::_exit(2);
      done += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string told;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    told.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    return "hung for " + std::to_string(seconds) + " s";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally";
  return told;
}

}  // namespace kelmora::testing
