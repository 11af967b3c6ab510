// SPDX-License-Identifier: GPL-3.0-or-later
// --html FILE: one self-contained page, written as results arrive: a table
// row for each volume (and each file holding no disk) with its screen kept
// for a panel, then the summary, which the page's script shows first. The
// script sorts by any column, filters by outcome and finding, and applies a
// filter given in the address's fragment (#outcome=danger&finding=boot-copy;
// #sort=N sorts by the N-th column, -N the other way; #volume=N opens the
// N-th row's panel).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "audit/collection_output.h"

namespace kelmora::audit {

// The screen as the page draws it: 25 lines of code page 437 glyphs, each
// run of cells of one attribute other than 07h in a span of its colours
// (classes fN and bN) and, for the blinking bit, the class "blink".
std::string htmlScreen(const std::vector<std::uint16_t>& screen);

class HtmlOutput : public CollectionOutput {
 public:
  explicit HtmlOutput(std::ostream& out);
  void volume(const VolumeReport& report) override;
  void noDisk(const NoDisk& noDisk) override;
  void finish(const CollectionSummary& summary) override;

 private:
  std::ostream& out_;
  std::size_t rows_ = 0;
};

}  // namespace kelmora::audit
