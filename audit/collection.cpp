// SPDX-License-Identifier: GPL-3.0-or-later
// The collection run, over the sweep, the workers and the outputs.
#include "audit/collection.h"

#include <optional>
#include <string>

#include "audit/text_report.h"

namespace kelmora::audit {

namespace {

std::size_t countPaths(const CollectionSettings& settings) {
  // Calling next() uses a sweep up, so the count takes one of its own, built from the same
  // settings as the run's. Files that come or go between the two walks make the total differ from
  // what is audited.
  Sweep sweep(settings.paths, settings.sweep);
  std::size_t count = 0;
  while (sweep.next()) {
    ++count;
  }
  return count;
}

// A path's text on the stream: each volume's, then the missing disk's.
std::string streamText(const StreamOutput& stream, const PathResult& result) {
  std::string text;
  for (const VolumeReport& volume : result.volumes) {
    text += stream.volumeText(volume);
  }
  if (result.noDisk) {
    text += stream.noDiskText(*result.noDisk);
  }
  return text;
}

}  // namespace

CollectionSummary runCollection(const CollectionSettings& settings, const Auditor& auditor,
                                StreamOutput* stream, const std::vector<CollectionOutput*>& outputs,
                                ProgressLine* progress,
                                const std::function<void(const PathResult&)>& observe) {
  // Only the progress line needs the total, so without one the paths are not walked twice.
  const std::size_t total = progress ? countPaths(settings) : 0;
  CollectionSummary summary;
  std::size_t done = 0;
  if (progress) {
    progress->update(0, total, 0);
  }
  Sweep sweep(settings.paths, settings.sweep);
  Renderer render;
  if (stream) {
    // This runs in the workers, so it may depend on nothing but the result. The pointer is copied,
    // and the stream must last until runInWorkers returns. With no stream the renderer stays
    // empty.
    render = [stream](const PathResult& result) { return streamText(*stream, result); };
  }
  runInWorkers(
      sweep, auditor, settings.jobs == 0 ? defaultJobs() : settings.jobs,
      [&](const SweepItem&, PathResult result, std::optional<std::string> rendered) {
        // A result may arrive without its text; the same function then makes it here, so the
        // output is alike either way.
        if (stream) {
          stream->write(rendered ? *rendered : streamText(*stream, result));
        }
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
          // Counts paths, not volumes: a path with three volumes moves `done` by one and the
          // volume count by three.
          progress->update(++done, total, summary.volumes());
        }
      },
      render);
  // The finishing calls wait until runInWorkers has returned, when the summary holds every result.
  if (progress) {
    progress->finish();
  }
  if (stream) {
    stream->finish(summary);
  }
  for (CollectionOutput* output : outputs) {
    output->finish(summary);
  }
  return summary;
}

std::string TextOutput::volumeText(const VolumeReport& report) const { return volumeBlock(report); }

std::string TextOutput::noDiskText(const NoDisk& noDisk) const { return noDiskLine(noDisk); }

void TextOutput::finish(const CollectionSummary& summary) { write("\n" + summary.text()); }

}  // namespace kelmora::audit
