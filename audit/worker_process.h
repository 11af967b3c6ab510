// SPDX-License-Identifier: GPL-3.0-or-later
// Work done in a forked child process of its own, under a time bound: the
// bytes it hands back come over a pipe, and a child that crashes or hangs is
// said as such, never waited on past the bound. A session keeps one child
// for job after job, so that only a failure costs a new process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace kelmora::audit {

struct WorkerEnd {
  bool finished = false;  // the child ended by itself, with status 0
  std::string bytes;      // what the work gave back
  std::string failure;    // when not finished: how the child ended, for a person
};

// Runs `work` in a child whose standard input, output and error are
// /dev/null (so a read meets the end of input at once and nothing reaches
// the terminal); it is killed when it runs longer than `seconds`.
WorkerEnd runInWorker(const std::function<std::string()>& work, unsigned seconds);

// A child kept for one job after another: each request goes to it over a
// socket and its reply comes back, under the same bound and with the same
// failures as runInWorker. A child that fails is gone, and the next request
// starts a new one; so does every `jobsPerChild`-th, so that nothing a job
// leaves behind grows without end. The child is started by the process that
// first runs a job, and a copy of the session in a process forked from that
// one starts its own.
class WorkerSession {
 public:
  using Work = std::function<std::string(const std::string& request)>;
  explicit WorkerSession(Work work, std::size_t jobsPerChild = 64);
  ~WorkerSession();
  WorkerSession(const WorkerSession&) = delete;
  WorkerSession& operator=(const WorkerSession&) = delete;

  WorkerEnd run(const std::string& request, unsigned seconds);

 private:
  bool start(std::string& failure);
  void forget();
  void finish();

  Work work_;
  std::size_t jobsPerChild_ = 64;
  pid_t owner_ = -1;  // the process whose child it is
  pid_t child_ = -1;
  int socket_ = -1;
  std::size_t jobs_ = 0;  // done by the child
};

}  // namespace kelmora::audit
