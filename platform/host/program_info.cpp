// SPDX-License-Identifier: GPL-3.0-or-later
// The version and bug-report texts of the programs, from the release number
// and the packager's settings in the generated version header.
#include "platform/host/program_info.h"

#include "platform/host/version.h"

namespace kelmora::platform {

namespace {

constexpr std::string_view kPackage = "kelmora";

}  // namespace

std::string versionNotice(std::string_view program) {
  std::string text(program);
  if (program != kPackage) text += " (" + std::string(kPackage) + ")";
  text += " " + std::string(kReleaseVersion) + "\n";
  text +=
      "Copyright (C) 2026 the kelmora authors\n"
      "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

std::string bugReportLines() {
  return "Report bugs to: " + std::string(kBugReportAddress) + "\n" + std::string(kPackage) +
         " home page: <" + std::string(kHomePage) + ">\n";
}

}  // namespace kelmora::platform
