// SPDX-License-Identifier: GPL-3.0-or-later
// The child process of a worker: forked, fed nothing, read through a pipe
// (or, kept by a session, a socket) until its end or the deadline, then
// reaped.
#include "audit/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <utility>

namespace kelmora::audit {

namespace {

// A result larger than this is no result of ours: the child is stopped.
constexpr std::size_t kMostBytes = 16 * 1024 * 1024;

// A session's request and reply go with their length before them, four bytes
// low first.
constexpr std::size_t kLengthBytes = 4;

// The child's standard streams on /dev/null and the default end on a broken
// pipe.
void becomeChild() {
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) ::_exit(120);
  for (const int stream : {0, 1, 2}) {
    if (::dup2(nothing, stream) < 0) ::_exit(120);
  }
  std::signal(SIGPIPE, SIG_DFL);
}

void writeAll(int output, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(output, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ::_exit(122);
    done += static_cast<std::size_t>(wrote);
  }
}

[[noreturn]] void runChild(const std::function<std::string()>& work, int output) {
  becomeChild();
  std::string bytes;
  try {
    bytes = work();
  } catch (...) {
    ::_exit(121);
  }
  writeAll(output, bytes);
  // The parent's buffers and destructors are its own: nothing of them runs here.
  ::_exit(0);
}

std::string framed(const std::string& bytes) {
  std::string frame(kLengthBytes, '\0');
  for (std::size_t byte = 0; byte < kLengthBytes; ++byte) {
    frame[byte] = static_cast<char>((bytes.size() >> (8 * byte)) & 0xFF);
  }
  return frame + bytes;
}

// The length before a frame, once the bytes hold all of it.
bool frameLength(const std::string& bytes, std::size_t& length) {
  if (bytes.size() < kLengthBytes) return false;
  length = 0;
  for (std::size_t byte = kLengthBytes; byte-- > 0;) {
    length = length << 8 | static_cast<unsigned char>(bytes[byte]);
  }
  return true;
}

// Reads one frame; false at the end of the socket before a whole one.
bool readFrame(int input, std::string& frame) {
  std::string bytes;
  std::size_t length = 0;
  char buffer[16384];
  while (!frameLength(bytes, length) || bytes.size() < kLengthBytes + length) {
    const ssize_t got = ::read(input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  frame = bytes.substr(kLengthBytes, length);
  return true;
}

// A session's child: each request's reply, until the session closes its end.
[[noreturn]] void serveSession(const WorkerSession::Work& work, int socket) {
  becomeChild();
  std::string request;
  while (readFrame(socket, request)) {
    std::string reply;
    try {
      reply = work(request);
    } catch (...) {
      ::_exit(121);
    }
    writeAll(socket, framed(reply));
  }
  ::_exit(0);
}

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

enum class Reading { Ended, TimedOut, TooLarge };

// Reads the child's bytes until the pipe ends, the deadline passes or the
// bytes grow past any result of ours.
// With a framed reply, the reading ends as soon as the whole frame is there.
Reading readUntilEnd(int input, std::chrono::steady_clock::time_point deadline, std::string& bytes,
                     bool framedReply = false) {
  char buffer[16384];
  for (;;) {
    std::size_t length = 0;
    if (framedReply && frameLength(bytes, length)) {
      if (length > kMostBytes) return Reading::TooLarge;
      if (bytes.size() >= kLengthBytes + length) return Reading::Ended;
    }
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

// How a child that did not give its result ended, for a person; empty when
// it ended by itself with status 0.
std::string failureOf(Reading reading, bool killed, int status, unsigned seconds) {
  if (reading == Reading::TooLarge) return "the worker gave back more than any result holds";
  if (killed) return "the worker was stopped after " + std::to_string(seconds) + " s";
  if (WIFSIGNALED(status)) {
    return "the worker ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WEXITSTATUS(status) != 0) {
    return "the worker ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return "";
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
  end.failure = failureOf(reading, killed, status, seconds);
  end.finished = end.failure.empty();
  if (!end.finished) end.bytes.clear();
  return end;
}

WorkerSession::WorkerSession(Work work, std::size_t jobsPerChild)
    : work_(std::move(work)), jobsPerChild_(jobsPerChild == 0 ? 1 : jobsPerChild) {}

WorkerSession::~WorkerSession() {
  if (owner_ == ::getpid()) {
    finish();
  } else {
    forget();
  }
}

// A copy of the session in a forked process: the child is not its own, only
// the copy of the socket is.
void WorkerSession::forget() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  child_ = -1;
  jobs_ = 0;
}

// Closes the child's socket, at which an idle child ends, and reaps it.
void WorkerSession::finish() {
  if (child_ < 0) return;
  const pid_t child = child_;
  forget();
  bool killed = false;
  reap(child, now() + std::chrono::seconds(1), killed);
}

bool WorkerSession::start(std::string& failure) {
  int sockets[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    failure = std::string("no socket for a worker: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    failure = std::string("no worker process: ") + std::strerror(errno);
    ::close(sockets[0]);
    ::close(sockets[1]);
    return false;
  }
  if (child == 0) {
    ::close(sockets[0]);
    serveSession(work_, sockets[1]);
  }
  ::close(sockets[1]);
  owner_ = ::getpid();
  child_ = child;
  socket_ = sockets[0];
  jobs_ = 0;
  return true;
}

WorkerEnd WorkerSession::run(const std::string& request, unsigned seconds) {
  WorkerEnd end;
  if (owner_ != ::getpid()) forget();
  if (child_ < 0 && !start(end.failure)) return end;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const std::string frame = framed(request);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t count = ::send(socket_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    sent += static_cast<std::size_t>(count);
  }
  std::string bytes;
  const Reading reading =
      sent < frame.size() ? Reading::Ended : readUntilEnd(socket_, deadline, bytes, true);
  std::size_t length = 0;
  if (reading == Reading::Ended && frameLength(bytes, length) &&
      bytes.size() == kLengthBytes + length) {
    end.finished = true;
    end.bytes = bytes.substr(kLengthBytes);
    if (++jobs_ >= jobsPerChild_) finish();
    return end;
  }
  // The child failed: it is stopped if need be and reaped, as runInWorker's is.
  const pid_t child = child_;
  forget();
  bool killed = false;
  const int status = reap(child, reading == Reading::Ended ? deadline : now(), killed);
  end.failure = failureOf(reading, killed, status, seconds);
  end.finished = end.failure.empty();
  // A child that ended by itself without a whole reply gave back what it did.
  if (end.finished) end.bytes = bytes.size() > kLengthBytes ? bytes.substr(kLengthBytes) : "";
  return end;
}

}  // namespace kelmora::audit
