// SPDX-License-Identifier: GPL-3.0-or-later
// The child process of a worker: forked, fed nothing, read through a pipe
// until its end or the deadline, then reaped.
#include "audit/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace kelmora::audit {

namespace {

// A result larger than this is no result of ours: the child is stopped.
constexpr std::size_t kMostBytes = 16 * 1024 * 1024;

[[noreturn]] void runChild(const std::function<std::string()>& work, int output) {
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) ::_exit(120);
  for (const int stream : {0, 1, 2}) {
    if (::dup2(nothing, stream) < 0) ::_exit(120);
  }
  std::signal(SIGPIPE, SIG_DFL);
  std::string bytes;
  try {
    bytes = work();
  } catch (...) {
    ::_exit(121);
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(output, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ::_exit(122);
    done += static_cast<std::size_t>(wrote);
  }
  // The parent's buffers and destructors are its own: nothing of them runs here.
  ::_exit(0);
}

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

enum class Reading { Ended, TimedOut, TooLarge };

// Reads the child's bytes until the pipe ends, the deadline passes or the
// bytes grow past any result of ours.
Reading readUntilEnd(int input, std::chrono::steady_clock::time_point deadline,
                     std::string& bytes) {
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Reading::TimedOut;
    pollfd watched{input, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Reading::TimedOut;
    const ssize_t got = ready < 0 ? -1 : ::read(input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Reading::Ended;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMostBytes) return Reading::TooLarge;
  }
}

// Waits until the child has ended or the deadline has passed, through a
// descriptor of the child that polls readable at its end; false when that
// descriptor cannot be had.
bool awaitEnd(pid_t child, std::chrono::steady_clock::time_point deadline) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (process < 0) return false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
    if (left.count() <= 0) break;
    pollfd watched{process, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  ::close(process);
  return true;
}

// Reaps the child, killing it when it has not ended by the deadline (it may
// close the pipe and go on running); its wait status. The end is awaited
// rather than polled for, since a child that closed its pipe is most often
// a few microseconds from its end.
int reap(pid_t child, std::chrono::steady_clock::time_point deadline, bool& killed) {
  int status = 0;
  const bool awaited = awaitEnd(child, deadline);
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return status;
    if (awaited || now() >= deadline) break;
    ::usleep(2000);
  }
  killed = true;
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

WorkerEnd runInWorker(const std::function<std::string()>& work, unsigned seconds) {
  WorkerEnd end;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    end.failure = std::string("no pipe for a worker: ") + std::strerror(errno);
    return end;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    end.failure = std::string("no worker process: ") + std::strerror(errno);
    ::close(ends[0]);
    ::close(ends[1]);
    return end;
  }
  if (child == 0) {
    ::close(ends[0]);
    runChild(work, ends[1]);
  }
  ::close(ends[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const Reading reading = readUntilEnd(ends[0], deadline, end.bytes);
  ::close(ends[0]);
  bool killed = false;
  const int status = reap(child, reading == Reading::Ended ? deadline : now(), killed);
  if (reading == Reading::TooLarge) {
    end.failure = "the worker gave back more than any result holds";
  } else if (killed) {
    end.failure = "the worker was stopped after " + std::to_string(seconds) + " s";
  } else if (WIFSIGNALED(status)) {
    end.failure = "the worker ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                  strsignal(WTERMSIG(status)) + ")";
  } else if (WEXITSTATUS(status) != 0) {
    end.failure = "the worker ended with status " + std::to_string(WEXITSTATUS(status));
  } else {
    end.finished = true;
    return end;
  }
  end.bytes.clear();
  return end;
}

}  // namespace kelmora::audit
