// SPDX-License-Identifier: GPL-3.0-or-later
// A collection run: the sweep's paths audited in worker processes, every
// output written as each result arrives and finished with the summary, and
// the progress line kept while it runs.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "audit/collection_output.h"
#include "audit/collection_summary.h"
#include "audit/parallel_runner.h"
#include "audit/progress_line.h"
#include "audit/sweep.h"

namespace kelmora::audit {

struct CollectionSettings {
  std::vector<std::string> paths;
  SweepSettings sweep;
  unsigned jobs = 0;  // 0 for the default, the processors this process may use
};

// Audits every path and writes the outputs: the stream's text made in the
// workers, the others' here; `observe` sees each path's result as it is
// written (the exit status is taken from them). With a progress line, the
// sweep is walked once beforehand to count its paths.
CollectionSummary runCollection(const CollectionSettings& settings, const Auditor& auditor,
                                StreamOutput* stream, const std::vector<CollectionOutput*>& outputs,
                                ProgressLine* progress,
                                const std::function<void(const PathResult&)>& observe = {});

// The text report: each volume's block, a line for each file holding no
// disk, and the summary at the end.
class TextOutput : public StreamOutput {
 public:
  explicit TextOutput(std::ostream& out) : StreamOutput(out) {}
  std::string volumeText(const VolumeReport& report) const override;
  std::string noDiskText(const NoDisk& noDisk) const override;
  void finish(const CollectionSummary& summary) override;
};

}  // namespace kelmora::audit
