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

// A row of the report's table, as the dumped document has it.
struct PageRow {
  std::string id;       // "v1", ...
  std::string outcome;  // its data-outcome
  std::string path;     // the text of its second cell
  bool hidden = false;
};

// The value of an attribute in a start tag, empty when it has none.
inline std::string attributeOf(const std::string& tag, const std::string& name) {
  const std::string start = " " + name + "=\"";
  std::size_t at = tag.find(start);
  if (at == std::string::npos) return "";
  at += start.size();
  return tag.substr(at, tag.find('"', at) - at);
}

// The rows of the table whose ids start with "v", in the document's order.
inline std::vector<PageRow> pageRows(const std::string& dom) {
  std::vector<PageRow> rows;
  for (std::size_t at = dom.find("<tr id=\"v"); at != std::string::npos;
       at = dom.find("<tr id=\"v", at + 1)) {
    const std::string tag = dom.substr(at, dom.find('>', at) - at);
    PageRow row{attributeOf(tag, "id"), attributeOf(tag, "data-outcome"), "",
                tag.find(" hidden=\"\"") != std::string::npos};
    std::size_t second = dom.find("<td", dom.find("</td>", at));
    std::size_t text = dom.find('>', second) + 1;
    row.path = dom.substr(text, dom.find("</td>", text) - text);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kelmora::testing
