// SPDX-License-Identifier: GPL-3.0-or-later
// The host's reading of the kelmora command line before the check: help and
// version are answered here, and any other argument that begins with "--" is
// refused; every other command line goes to the check.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelmora::platform {

enum class HostRequest { Check, Help, Version, UsageError };

// What the host does with the arguments (argv[1..]): help or version only
// when that option is the one and only argument; an argument that begins with
// "--" otherwise is a usage error, since no command line of the check's has one.
HostRequest readHostRequest(const std::vector<std::string>& arguments);

// The line for standard error about the first such argument, naming it and
// --help; empty when the command line has none.
std::string hostUsageError(const std::vector<std::string>& arguments);

std::string hostHelpText();
std::string hostVersionText();

// Answers a help or version request on standard output and gives the exit
// status (0; 5 with a line on standard error when the text cannot be
// written), or refuses an option with its line and status 2; nothing when
// the command line is the check's.
std::optional<int> answerHostRequest(const std::vector<std::string>& arguments);

}  // namespace kelmora::platform
