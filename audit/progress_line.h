// SPDX-License-Identifier: GPL-3.0-or-later
// The progress line of a long sweep on standard error: paths done of all,
// volumes, rate and time left, redrawn in place at most ten times a second
// and erased at the end; only when standard error is a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelmora::audit {

class ProgressLine {
 public:
  using Write = std::function<void(std::string_view)>;
  using Clock = std::function<double()>;  // seconds, from any start

  // `width` is the terminal's: the line is cut to one column less, so that it
  // never wraps.
  ProgressLine(Write write, Clock clock, std::size_t width);
  // The line for standard error, or none when it is not a terminal.
  static std::unique_ptr<ProgressLine> forStandardError();

  void update(std::size_t pathsDone, std::size_t pathsTotal, std::size_t volumes);
  // Erases the line, if it was drawn.
  void finish();

 private:
  Write write_;
  Clock clock_;
  std::size_t width_ = 80;
  double start_ = 0;
  double lastDrawn_ = 0;
  bool drawn_ = false;
};

// The line's text: "12/500 paths, 13 volumes, 4.0 paths/s, 2:02 left".
std::string progressText(std::size_t pathsDone, std::size_t pathsTotal, std::size_t volumes,
                         double seconds);

}  // namespace kelmora::audit
