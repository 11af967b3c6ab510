// SPDX-License-Identifier: GPL-3.0-or-later
// The collection run, over the sweep, the workers and the outputs.
#include "audit/collection.h"

#include "audit/text_report.h"

namespace kelmora::audit {

namespace {

std::size_t countPaths(const CollectionSettings& settings) {
  Sweep sweep(settings.paths, settings.sweep);
  std::size_t count = 0;
  while (sweep.next()) {
    ++count;
  }
  return count;
}

}  // namespace

CollectionSummary runCollection(const CollectionSettings& settings, const Auditor& auditor,
                                const std::vector<CollectionOutput*>& outputs,
                                ProgressLine* progress,
                                const std::function<void(const PathResult&)>& observe) {
  const std::size_t total = progress ? countPaths(settings) : 0;
  CollectionSummary summary;
  std::size_t done = 0;
  if (progress) {
    progress->update(0, total, 0);
  }
  Sweep sweep(settings.paths, settings.sweep);
  runInWorkers(sweep, auditor, settings.jobs == 0 ? defaultJobs() : settings.jobs,
               [&](const SweepItem&, PathResult result) {
                 for (const VolumeReport& volume : result.volumes) {
                   summary.add(volume);
                   for (CollectionOutput* output : outputs) {
                     output->volume(volume);
                   }
                 }
                 if (result.noDisk) {
                   summary.add(*result.noDisk);
                   for (CollectionOutput* output : outputs) {
                     output->noDisk(*result.noDisk);
                   }
                 }
                 if (observe) {
                   observe(result);
                 }
                 if (progress) {
                   progress->update(++done, total, summary.volumes());
                 }
               });
  if (progress) {
    progress->finish();
  }
  for (CollectionOutput* output : outputs) {
    output->finish(summary);
  }
  return summary;
}

void TextOutput::volume(const VolumeReport& report) {
  out_ << volumeBlock(report);
  out_.flush();
}

void TextOutput::noDisk(const NoDisk& noDisk) {
  out_ << noDiskLine(noDisk);
  out_.flush();
}

void TextOutput::finish(const CollectionSummary& summary) {
  out_ << "\n" << summary.text();
  out_.flush();
}

}  // namespace kelmora::audit
