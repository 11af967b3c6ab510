// The host's reading of the kelmora command line before the check: help and
// version are answered here; every other command line goes to the check.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelmora::platform {

enum class HostRequest { Check, Help, Version };

// What the host does with the arguments (argv[1..]): help or version only
// when that option is the one and only argument.
HostRequest readHostRequest(const std::vector<std::string>& arguments);

std::string hostHelpText();
std::string hostVersionText();

// Answers a help or version request on standard output and gives the exit
// status (0; 5 with a line on standard error when the text cannot be
// written); nothing when the command line is the check's.
std::optional<int> answerHostRequest(const std::vector<std::string>& arguments);

}  // namespace kelmora::platform
