// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a page loaded from disk in the distribution's
// headless Chromium, with a fresh profile and nothing fetched from the
// network, giving the document as its scripts left it and what the page
// wrote to its console.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/temp_tree.h"
#include "testing/text_helpers.h"

namespace kelmora::testing {

inline const std::string kChromium = "/usr/bin/chromium";

struct BrowserDump {
  int status = -1;
  std::string dom;                   // the document after its scripts ran
  std::vector<std::string> console;  // the console lines Chromium logged
  std::string log;                   // all it wrote on standard error
};

// Loads file://PATH#FRAGMENT and dumps its document.
inline BrowserDump dumpDom(const std::string& path, const std::string& fragment = "") {
  TempTree profile;
  std::vector<std::string> arguments = {
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + profile.root(),
      "--enable-logging=stderr",
      "--v=0",
  };
  // Chromium refuses to run as root inside its own sandbox.
  if (geteuid() == 0) {
    arguments.push_back("--no-sandbox");
  }
  arguments.push_back("--dump-dom");
  arguments.push_back("file://" + path + (fragment.empty() ? "" : "#" + fragment));
  ProgramRun run = runProgram(kChromium, arguments, {{"HOME", profile.root()}}, "", {});
  BrowserDump dump;
  dump.status = run.status;
  dump.dom = run.out;
  dump.log = run.err;
  for (const std::string& line : splitLines(run.err)) {
    if (line.find(":CONSOLE") != std::string::npos) {
      dump.console.push_back(line);
    }
  }
  return dump;
}

}  // namespace kelmora::testing
