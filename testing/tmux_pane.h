// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): a tmux server of the test's own with one pane,
// to run a program in a real terminal, type at it and read what it shows.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/text_helpers.h"

namespace kelmora::testing {

inline std::string run(const std::string& command) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

// The env options that keep the test's hidden settings from the pane's shell.
inline std::string hiddenSettings() {
  std::string options;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    if (hiddenFromChildren(name)) options += " -u " + name;
  }
  return options;
}

inline bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// One tmux server of its own, killed when the test ends however it ends.
class TmuxPane {
 public:
  TmuxPane(int columns, int lines)
      : tmux_("tmux -L kelmora-test-" + std::to_string(getpid()) + " -f /dev/null ") {
    run(tmux_ + "kill-server 2>/dev/null");
    run(tmux_ + "new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(lines) +
        " \"env" + hiddenSettings() + " PS1='$ ' LANG=C.UTF-8 bash --norc --noprofile\"");
    run(tmux_ + "set-option -g history-limit 1000");
  }
  ~TmuxPane() { run(tmux_ + "kill-server 2>/dev/null"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  void keys(const std::string& keys) { run(tmux_ + "send-keys " + keys); }
  // Gives the window a new size, as a user resizing the terminal does.
  void resize(int columns, int lines) {
    run(tmux_ + "resize-window -x " + std::to_string(columns) + " -y " + std::to_string(lines));
  }
  void type(const std::string& text) { run(tmux_ + "send-keys -l '" + text + "'"); }
  std::string text() { return run(tmux_ + "capture-pane -p"); }
  std::string textWithHistory() { return run(tmux_ + "capture-pane -p -S -"); }
  std::string attributes() { return run(tmux_ + "capture-pane -e -p"); }
  std::string format(const std::string& format) {
    std::string value = run(tmux_ + "display-message -p '" + format + "'");
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Waits until the pane shows the text; false if it never comes.
  bool waitFor(const std::string& wanted) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (text().find(wanted) != std::string::npos) return true;
      usleep(50 * 1000);
    }
    return false;
  }
  // Waits until the program in the pane has ended and the shell is in the
  // foreground again, so that what is typed next goes to the shell.
  bool waitForShell() {
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (format("#{pane_current_command}") == "bash") return true;
      usleep(50 * 1000);
    }
    return false;
  }

 private:
  std::string tmux_;
};

}  // namespace kelmora::testing
