// SPDX-License-Identifier: GPL-3.0-or-later
// The worker processes of a collection: each takes one path at a time over a
// socket and sends back its result as JSON, length first, over another.
#include "audit/parallel_runner.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "audit/report_json.h"

namespace kelmora::audit {

namespace {

// Every message is its length (8 bytes, little-endian) and its bytes.
constexpr std::size_t kLengthBytes = 8;
// How often the busy workers are looked at for one that ended unseen.
constexpr int kEndedCheckMilliseconds = 500;
// How many paths a worker is sent at most: the one it audits and the next.
constexpr std::size_t kPathsAhead = 2;
// A result larger than this is no result a worker sends.
constexpr std::uint64_t kLargestMessage = 1ULL << 30;

bool sendAll(int socket, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t sent = send(socket, bytes, count, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    bytes += sent;
    count -= static_cast<std::size_t>(sent);
  }
  return true;
}

// In one send, so that the reader is woken once for it.
bool sendMessage(int socket, const std::string& message) {
  std::string framed(kLengthBytes, '\0');
  std::uint64_t size = message.size();
  for (std::size_t byte = 0; byte < kLengthBytes; ++byte) {
    framed[byte] = static_cast<char>((size >> (8 * byte)) & 0xFFu);
  }
  framed += message;
  return sendAll(socket, framed.data(), framed.size());
}

// The length at the front of a buffer, once it holds all of it.
std::optional<std::uint64_t> messageLength(const std::string& buffer) {
  if (buffer.size() < kLengthBytes) {
    return std::nullopt;
  }
  std::uint64_t size = 0;
  for (std::size_t byte = kLengthBytes; byte-- > 0;) {
    size = size << 8u | static_cast<unsigned char>(buffer[byte]);
  }
  return size;
}

// Reads what the socket has into the buffer; false at its end or on an error.
bool readSome(int socket, std::string& buffer) {
  char chunk[65536];
  for (;;) {
    ssize_t count = read(socket, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(count));
    return true;
  }
}

// A whole message from a blocking socket, the bytes read past it kept in the
// buffer for the next; nullopt at its end.
std::optional<std::string> receiveMessage(int socket, std::string& buffer) {
  for (;;) {
    std::optional<std::uint64_t> length = messageLength(buffer);
    if (length && (*length > kLargestMessage || buffer.size() >= kLengthBytes + *length)) {
      if (*length > kLargestMessage) {
        return std::nullopt;
      }
      std::string message = buffer.substr(kLengthBytes, *length);
      buffer.erase(0, kLengthBytes + *length);
      return message;
    }
    if (!readSome(socket, buffer)) {
      return std::nullopt;
    }
  }
}

// A worker's life: a path's request ('1' or '0' for named, then the path),
// its result, until the parent closes the requests' socket. The reply is the
// result's JSON, then, with a renderer, a zero byte (which JSON text never
// holds) and the rendered text. Requests and replies go over two sockets, so
// that the parent's reading of a reply does not wake the worker waiting for
// its next request.
[[noreturn]] void serve(int requests, int socket, const Auditor& auditor, const Renderer& render) {
  std::string buffer;
  while (std::optional<std::string> request = receiveMessage(requests, buffer)) {
    if (request->empty()) {
      break;
    }
    std::string path = request->substr(1);
    PathResult result;
    try {
      result = auditor(path, (*request)[0] == '1');
    } catch (const std::exception& error) {
      result = {{}, NoDisk{path, std::string("its audit failed: ") + error.what(), true}};
    }
    std::string reply = encodePathResult(result);
    if (render) {
      reply += '\0' + render(result);
    }
    if (!sendMessage(socket, reply)) {
      break;
    }
  }
  _exit(0);
}

struct Worker {
  pid_t pid = -1;
  int socket = -1;    // its replies
  int requests = -1;  // the paths sent to it
  // The indexes of the paths sent to it, the one it is auditing first.
  std::deque<std::size_t> jobs;
  std::string buffer;        // its reply so far
  std::optional<int> ended;  // its wait status, once it has ended
};

// A path's result given in place of one the worker could not give.
PathResult lostResult(const std::string& path, const std::string& why) {
  return {{}, NoDisk{path, "its audit ended without a result (" + why + ")", true}};
}

// How a finished worker ended, for a person; waits for it if need be.
std::string endOf(const Worker& worker) {
  int status = worker.ended.value_or(0);
  while (!worker.ended && waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    return std::string("the worker was ended by signal ") + std::to_string(WTERMSIG(status));
  }
  return "the worker exited with status " + std::to_string(WEXITSTATUS(status));
}

class Runner {
 public:
  Runner(Sweep& sweep, const Auditor& auditor, unsigned jobs, const ResultHandler& handle,
         const Renderer& render)
      : sweep_(sweep),
        auditor_(auditor),
        jobs_(jobs == 0 ? 1 : jobs),
        handle_(handle),
        render_(render) {}
  ~Runner() {
    for (Worker& worker : workers_) {
      stop(worker);
    }
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  void run() {
    for (;;) {
      dispatch();
      deliver();
      if (busyCount() == 0) {
        if (swept_ && pending_.empty() && queued_.empty()) {
          return;
        }
        continue;
      }
      waitForReplies();
    }
  }

 private:
  // Starts paths on idle workers (forking one while fewer than jobs are
  // running) while the window ahead of the next result due has room.
  void dispatch() {
    sendWaiting();
    while (nextIndex_ < nextDue_ + window()) {
      std::optional<SweepItem> item = sweep_.next();
      if (!item) {
        swept_ = true;
        return;
      }
      std::size_t index = nextIndex_++;
      if (!item->walkError.empty()) {
        PathResult result{{},
                          NoDisk{item->path, "cannot be read: " + item->walkError, item->named}};
        finished(index, std::move(*item), std::move(result), std::nullopt);
        continue;
      }
      queued_.emplace(index, std::move(*item));
      redo_.push_back(index);
      sendWaiting();
    }
  }

  // Sends the queued paths not yet sent to a worker: the new one, and those a
  // lost worker had been sent but not begun.
  void sendWaiting() {
    while (!redo_.empty()) {
      const std::size_t next = redo_.front();
      redo_.pop_front();
      Worker* worker = idleWorker();
      const SweepItem& item = queued_.at(next);
      if (!sendMessage(worker->requests, (item.named ? "1" : "0") + item.path)) {
        worker->jobs.push_back(next);
        retire(*worker);
        continue;
      }
      worker->jobs.push_back(next);
    }
  }

  std::size_t window() const { return 4 * static_cast<std::size_t>(jobs_); }

  std::size_t busyCount() const {
    std::size_t busy = 0;
    for (const Worker& worker : workers_) {
      busy += worker.jobs.empty() ? 0 : 1;
    }
    return busy;
  }

  // An idle worker, else a new one while fewer than jobs run, else one with
  // a single path, which has the next at hand when it is done, so that
  // neither it nor the parent waits on the other between two paths.
  Worker* idleWorker() {
    for (Worker& worker : workers_) {
      if (worker.jobs.empty()) {
        return &worker;
      }
    }
    if (workers_.size() < jobs_) {
      workers_.push_back(start());
      return &workers_.back();
    }
    for (Worker& worker : workers_) {
      if (worker.jobs.size() < kPathsAhead) {
        return &worker;
      }
    }
    waitForReplies();
    return idleWorker();
  }

  Worker start() {
    int sockets[2] = {-1, -1};
    int requests[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
      throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(errno));
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0) {
      const int error = errno;
      close(sockets[0]);
      close(sockets[1]);
      throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(error));
    }
    pid_t pid = fork();
    if (pid < 0) {
      const int error = errno;
      for (const int each : {sockets[0], sockets[1], requests[0], requests[1]}) {
        close(each);
      }
      throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(error));
    }
    if (pid == 0) {
      // The other workers' sockets are closed here, so that each worker sees
      // its own end when the parent closes it.
      for (const Worker& other : workers_) {
        close(other.socket);
        close(other.requests);
      }
      close(sockets[0]);
      close(requests[0]);
      serve(requests[1], sockets[1], auditor_, render_);
    }
    close(sockets[1]);
    close(requests[1]);
    Worker worker;
    worker.pid = pid;
    worker.socket = sockets[0];
    worker.requests = requests[0];
    return worker;
  }

  void stop(Worker& worker) {
    closeSockets(worker);
    if (worker.pid > 0) {
      if (!worker.jobs.empty()) {
        kill(worker.pid, SIGKILL);
      }
      endOf(worker);
      worker.pid = -1;
    }
  }

  static void closeSockets(Worker& worker) {
    for (int* each : {&worker.socket, &worker.requests}) {
      if (*each >= 0) {
        close(*each);
        *each = -1;
      }
    }
  }

  // A worker that ended, or broke off its reply: the result of the path it
  // was auditing is lost, the paths sent after it go to other workers, and a
  // new worker takes its place when one is needed.
  void retire(Worker& worker) {
    closeSockets(worker);
    std::string why = endOf(worker);
    worker.pid = -1;
    const std::size_t index = worker.jobs.front();
    redo_.insert(redo_.begin(), worker.jobs.begin() + 1, worker.jobs.end());
    worker.jobs.clear();
    SweepItem item = takeQueued(index);
    PathResult result = lostResult(item.path, why);
    finished(index, std::move(item), std::move(result), std::nullopt);
    std::erase_if(workers_, [](const Worker& each) { return each.pid < 0; });
  }

  SweepItem takeQueued(std::size_t index) {
    auto found = queued_.find(index);
    SweepItem item = std::move(found->second);
    queued_.erase(found);
    return item;
  }

  void waitForReplies() {
    std::vector<pollfd> waits;
    for (const Worker& worker : workers_) {
      if (!worker.jobs.empty()) {
        waits.push_back({worker.socket, POLLIN, 0});
      }
    }
    if (waits.empty()) {
      return;
    }
    while (poll(waits.data(), waits.size(), kEndedCheckMilliseconds) < 0) {
      if (errno != EINTR) {
        throw std::runtime_error(std::string("cannot wait for the workers: ") +
                                 std::strerror(errno));
      }
    }
    for (const pollfd& wait : waits) {
      if (wait.revents != 0) {
        readReply(wait.fd);
      } else {
        retireIfEnded(wait.fd);
      }
    }
  }

  // A worker can end while a process it started still holds its socket, so
  // that its end is never read there: it is looked for here.
  void retireIfEnded(int socket) {
    auto worker = std::find_if(workers_.begin(), workers_.end(),
                               [socket](const Worker& each) { return each.socket == socket; });
    int status = 0;
    if (worker == workers_.end() || worker->jobs.empty() ||
        waitpid(worker->pid, &status, WNOHANG) != worker->pid) {
      return;
    }
    worker->ended = status;
    retire(*worker);
  }

  void readReply(int socket) {
    auto worker = std::find_if(workers_.begin(), workers_.end(),
                               [socket](const Worker& each) { return each.socket == socket; });
    if (!readSome(socket, worker->buffer)) {
      retire(*worker);
      return;
    }
    // The replies are in the order of the paths sent; one read may bring more
    // than one.
    while (!worker->jobs.empty()) {
      std::optional<std::uint64_t> length = messageLength(worker->buffer);
      if (length && *length > kLargestMessage) {
        kill(worker->pid, SIGKILL);
        retire(*worker);
        return;
      }
      if (!length || worker->buffer.size() < kLengthBytes + *length) {
        return;
      }
      takeReply(*worker, *length);
    }
  }

  void takeReply(Worker& worker, std::uint64_t length) {
    const std::size_t index = worker.jobs.front();
    worker.jobs.pop_front();
    std::string_view reply(worker.buffer);
    reply = reply.substr(kLengthBytes, length);
    std::optional<std::string> rendered;
    if (std::size_t end = reply.find('\0'); end != std::string_view::npos) {
      rendered = std::string(reply.substr(end + 1));
      reply = reply.substr(0, end);
    }
    SweepItem item = takeQueued(index);
    PathResult result;
    try {
      result = decodePathResult(reply);
    } catch (const std::exception& error) {
      result = lostResult(item.path, std::string("its reply cannot be read: ") + error.what());
      rendered.reset();
    }
    worker.buffer.erase(0, kLengthBytes + length);
    // The paths are the parent's own, so a name that is not UTF-8 comes
    // through unchanged.
    for (VolumeReport& volume : result.volumes) {
      volume.path = item.path;
    }
    if (result.noDisk) {
      result.noDisk->path = item.path;
    }
    finished(index, std::move(item), std::move(result), std::move(rendered));
  }

  void finished(std::size_t index, SweepItem item, PathResult result,
                std::optional<std::string> rendered) {
    pending_.emplace(index, Finished{std::move(item), std::move(result), std::move(rendered)});
  }

  void deliver() {
    for (auto due = pending_.find(nextDue_); due != pending_.end(); due = pending_.find(nextDue_)) {
      Finished done = std::move(due->second);
      pending_.erase(due);
      ++nextDue_;
      handle_(done.item, std::move(done.result), std::move(done.rendered));
    }
  }

  Sweep& sweep_;
  const Auditor& auditor_;
  unsigned jobs_ = 1;
  const ResultHandler& handle_;
  const Renderer& render_;
  std::deque<Worker> workers_;
  std::map<std::size_t, SweepItem> queued_;
  // Queued paths to send: a new one, or those a lost worker had not begun.
  std::deque<std::size_t> redo_;
  // A path's result waiting for those before it.
  struct Finished {
    SweepItem item;
    PathResult result;
    std::optional<std::string> rendered;
  };
  std::map<std::size_t, Finished> pending_;
  std::size_t nextIndex_ = 0;
  std::size_t nextDue_ = 0;
  bool swept_ = false;
};

}  // namespace

unsigned defaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void runInWorkers(Sweep& sweep, const Auditor& auditor, unsigned jobs, const ResultHandler& handle,
                  const Renderer& render) {
  Runner runner(sweep, auditor, jobs, handle, render);
  runner.run();
}

}  // namespace kelmora::audit
