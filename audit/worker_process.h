// SPDX-License-Identifier: GPL-3.0-or-later
// Work done in a forked child process of its own, under a time bound: the
// bytes it hands back come over a pipe, and a child that crashes or hangs is
// said as such, never waited on past the bound.
#pragma once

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

}  // namespace kelmora::audit
