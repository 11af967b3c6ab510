// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the audit of each path of a sweep in worker processes, several at a
// time, and hands the results on in the sweep's order as soon as each is due.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "audit/audit_path.h"
#include "audit/sweep.h"

namespace kelmora::audit {

// Audits one path (named: given on the command line). It runs in a worker
// process, so it may use the runtime's global state as a program does.
using Auditor = std::function<PathResult(const std::string& path, bool named)>;
// Makes a result's text in the worker that audited it (an output's own
// text, which depends on the result alone).
using Renderer = std::function<std::string(const PathResult& result)>;
// Takes each path's result, in the sweep's order, in the calling process,
// with the renderer's text as the worker made it: none for a result the
// worker could not give, which the caller then writes itself.
using ResultHandler = std::function<void(const SweepItem& item, PathResult result,
                                         std::optional<std::string> rendered)>;

// The processors this process may run on: the default number of workers.
unsigned defaultJobs();

// Audits every path of the sweep in at most `jobs` worker processes. Results
// that come early wait for those before them, at most a few per worker, so
// memory stays the same however many paths the sweep holds. A folder the walk
// could not read, and a worker that ends without a result, give a path that
// holds no disk with the reason.
void runInWorkers(Sweep& sweep, const Auditor& auditor, unsigned jobs, const ResultHandler& handle,
                  const Renderer& render = {});

}  // namespace kelmora::audit
