// SPDX-License-Identifier: GPL-3.0-or-later
// Reading kelmora-audit's command line: --name VALUE or --name=VALUE, -j N or
// -jN, flags, "--" before paths that begin with a dash, and the checks of
// each value.
#include "audit/options.h"

#include <string_view>

#include "platform/host/program_info.h"

namespace kelmora::audit {

namespace {

constexpr unsigned kMostJobs = 1024;
// The largest limit given to countOf, whose bound on the number of digits is chosen to fit it.
constexpr unsigned kMostShards = 1000000;

// A decimal number from 1 to `most`; none for anything else.
std::optional<unsigned> countOf(std::string_view digits, unsigned most) {
  // Seven digits are enough for kMostShards, 1000000, and their largest value, 9999999, fits a
  // 32-bit unsigned, so the sum below cannot overflow. Leading zeros count too: "0000001" is 1,
  // "00000001" is refused. A limit of eight digits would need this raised.
  if (digits.empty() || digits.size() > 7) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Zero gets through the loop and is refused here; signs and spaces have already failed as
  // non-digits.
  if (value < 1 || value > most) return std::nullopt;
  return value;
}

// Reads K/N: "2/5" is part 2 of 5. "6/5", "0/5", "2/" and "2" give none, and so does "1/2/3",
// since the text after the first slash, "2/3", is no number.
std::optional<Shard> shardOf(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<unsigned> index = countOf(text.substr(0, slash), kMostShards);
  const std::optional<unsigned> count = countOf(text.substr(slash + 1), kMostShards);
  if (!index || !count || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

// For text the user typed, when an error repeats it; names taken from the table are written bare.
std::string quoted(std::string_view value) { return "\"" + platform::shownValue(value) + "\""; }

// The options that take a value, by their long name.
enum class Valued { Baseline, Rules, Hashes, Jobs, Shard, Html };

struct ValuedOption {
  std::string_view name;
  Valued which;
};

// The long names alone: splitValued turns -j into --jobs before it looks here. A new option needs
// a row, an enumerator and a case in takeValue.
constexpr ValuedOption kValued[] = {
    {"--baseline", Valued::Baseline}, {"--rules", Valued::Rules}, {"--hashes", Valued::Hashes},
    {"--jobs", Valued::Jobs},         {"--shard", Valued::Shard}, {"--html", Valued::Html},
};

// Takes the value of an option; the error, or "".
std::string takeValue(Valued which, std::string_view name, const std::string& value,
                      Options& options) {
  // Shared by the options that name a file; `what` ends the error's sentence. An empty value, as
  // in "--html=", is refused because an empty path in Options stands for an option not given. The
  // file itself is not opened here.
  const auto file = [&](std::string& into, const char* what) -> std::string {
    if (value.empty()) return std::string(name) + " needs the path of " + what;
    into = value;
    return "";
  };
  switch (which) {
    case Valued::Baseline:
      return file(options.audit.baselineFile, "a baseline file");
    case Valued::Rules:
      return file(options.audit.rulesFile, "a rules file");
    case Valued::Hashes:
      return file(options.audit.hashesFile, "a hash list");
    case Valued::Html:
      return file(options.html, "the page to write");
    case Valued::Jobs: {
      // "0" is refused although Options uses 0 for the number of cores: that default is had by
      // leaving the option out.
      const std::optional<unsigned> jobs = countOf(value, kMostJobs);
      if (!jobs) {
        return std::string(name) + " " + quoted(value) + ": a number of jobs from 1 to " +
               std::to_string(kMostJobs) + " is expected";
      }
      options.jobs = *jobs;
      return "";
    }
    case Valued::Shard:
      options.shard = shardOf(value);
      if (!options.shard) {
        return std::string(name) + " " + quoted(value) +
               ": K/N is expected, the K-th of N parts, 1 <= K <= N";
      }
      return "";
  }
  return "";
}

// Takes a flag; false when `argument` is none.
bool takeFlag(std::string_view argument, Options& options) {
  // Matches whole arguments, so "--json=1" is no flag here and goes on to splitValued. Repeating a
  // flag changes nothing, unlike an option with a value, which may be given once.
  if (argument == "--all-files") {
    options.audit.allFiles = true;
  } else if (argument == "--recursive" || argument == "-r") {
    options.recursive = true;
  } else if (argument == "--json") {
    options.json = true;
  } else if (argument == "--tsv") {
    options.tsv = true;
  } else {
    return false;
  }
  return true;
}

// Splits an option that takes a value into its name and value: "--name=V",
// "--name V", "-jN" and "-j N"; `next` moves past a value taken from the
// following argument. False when the argument is no such option.
struct Split {
  // Null when the name is not in kValued; otherwise it points into that table, which lasts as long
  // as the program.
  const ValuedOption* option = nullptr;
  // None means no value was found, which is a different error from an empty one, as "--html="
  // gives.
  std::optional<std::string> value;
};

Split splitValued(const std::vector<std::string>& arguments, std::size_t& next) {
  const std::string& argument = arguments[next];
  Split split;
  std::string_view name = argument;
  // "-j8" gives the value "8", and a bare "-j" leaves it to be taken from the next argument.
  // Everything after the two letters is the value, so "-j=8" gives "=8", which countOf refuses.
  // "--jobs" does not match, its second character being a dash.
  if (argument.rfind("-j", 0) == 0) {
    name = "--jobs";
    if (argument.size() > 2) split.value = argument.substr(2);
  } else if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
    // Splits at the first equals sign, so "--html=a=b.html" keeps "a=b.html" as its path.
    name = std::string_view(argument).substr(0, equals);
    split.value = argument.substr(equals + 1);
  }
  for (const ValuedOption& candidate : kValued) {
    if (candidate.name == name) split.option = &candidate;
  }
  // Reached for a known option without a value of its own. The next argument is taken whatever it
  // looks like, even with a leading dash, and `next`, the caller's loop index, moves so that it is
  // not read again as a path or option.
  if (split.option != nullptr && !split.value && next + 1 < arguments.size()) {
    split.value = arguments[++next];
  }
  return split;
}

}  // namespace

// Reads left to right and stops at the first error, or at a request for help or the version. After
// an error the options hold what was read up to there, so look at `error` before using them.
OptionsReading readOptions(const std::vector<std::string>& arguments) {
  OptionsReading reading;
  Options& options = reading.options;
  bool optionsEnded = false;
  std::vector<Valued> given;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Paths and options may be mixed in any order. An empty argument and a lone "-" count as
    // paths, and after "--" everything does, a second "--" included.
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      options.paths.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      // Returning at once skips the checks at the end, so --help works without a path, or after
      // both --json and --tsv. An error in an earlier argument still comes first.
      options.action = Action::Help;
      return reading;
    } else if (argument == "--version") {
      options.action = Action::Version;
      return reading;
    } else if (!takeFlag(argument, options)) {
      const std::string shownName = argument.substr(0, argument.find('='));
      // May advance `i`; `argument` still refers to the option itself.
      const Split split = splitValued(arguments, i);
      if (split.option == nullptr) {
        // Scratch options, to ask whether the name is a flag without setting it: "--json=1" is
        // told that --json takes no value, while "--colour=1" is an unknown option.
        Options unused;
        reading.error = takeFlag(shownName, unused) ? shownName + " takes no value"
                                                    : "unknown option " + quoted(shownName);
        return reading;
      }
      const std::string name(split.option->name);
      // Compares the option, not its spelling, so "-j 2 --jobs=4" counts as given twice.
      for (const Valued done : given) {
        if (done == split.option->which) {
          reading.error = name + " is given twice";
          return reading;
        }
      }
      given.push_back(split.option->which);
      if (!split.value) {
        reading.error = name + " needs a value";
        return reading;
      }
      reading.error = takeValue(split.option->which, name, *split.value, options);
      if (!reading.error.empty()) return reading;
    }
  }
  // Left until every argument is read, since the order is free. --html is no part of this: it
  // writes to a file of its own and goes with either.
  if (options.json && options.tsv) {
    reading.error = "--json and --tsv both write to standard output; give one";
  } else if (options.paths.empty()) {
    reading.error = "no PATH is given";
  }
  return reading;
}

// One line without a newline at its end.
std::string usageLine(const std::string& error) {
  return "kelmora-audit: " + error + "; see 'kelmora-audit --help'";
}

// Written by hand, not built from kValued or takeFlag: an option added or changed there needs its
// line here too.
std::string helpText() {
  return "Usage: kelmora-audit [OPTIONS] PATH...\n"
         "\n"
         "Checks every DOS volume each PATH holds (a directory, a disk image or block\n"
         "device, raw or in any container kelmora reads, every FAT partition of a\n"
         "partitioned disk) and reports, volume by volume: what it is; COMMAND.COM and\n"
         "the two system files with their sizes, stamps, attributes and SHA-256; the\n"
         "known build they are, or the nearest and what differs; the outcome and final\n"
         "screen of kelmora's own check (the version taken from the drive, each pause\n"
         "answered by the end of input); what its boot records show (a copy of a boot\n"
         "record elsewhere, clusters marked bad, a boot sector that does not fit); with\n"
         "the options below, what changed since a baseline, and signature and hash-list\n"
         "matches.\n"
         "Nothing is ever written to a disk.\n"
         "\n"
         "Options:\n"
         "  --baseline FILE  compare with a baseline kelmora-record --baseline wrote:\n"
         "                   each item the same, changed, missing or new\n"
         "  --rules FILE     match YARA rules over the system files and boot records\n"
         "  --hashes FILE    match a hash list, lines HASH:SIZE:NAME (MD5, SHA-1 or\n"
         "                   SHA-256; size * for any), as ClamAV's .hdb and .hsb\n"
         "  --all-files      match rules and hashes over every file of each volume\n"
         "  -r, --recursive  walk folders into their subfolders (links not followed)\n"
         "  -j, --jobs N     check N paths at once (default: the number of cores)\n"
         "  --shard K/N      check only the K-th of N parts of the paths, by a stable\n"
         "                   hash of each path, to split a collection across machines\n"
         "  --json           JSON Lines on standard output, one object per volume\n"
         "  --tsv            one tab-separated row per volume on standard output\n"
         "  --html FILE      also write a self-contained HTML report to FILE\n"
         "  -h, --help       show this help and exit\n"
         "      --version    show the version and exit\n"
         "\n"
         "The table is KELMORA_DAT, else ./KELMORA.DAT, else the installed one, as for\n"
         "kelmora; KELMORA_UNPACK_LIMIT bounds what is unpacked from an archive. No other\n"
         "setting applies: each volume is checked as kelmora PATH checks it.\n"
         "\n"
         "Exit status: the sum of 1 a volume is not clean (a warning, the danger verdict,\n"
         "not checked or an error, system files that are no genuine build, or a baseline\n"
         "change), 2 a boot-record finding, 4 a path that holds no readable disk (or a\n"
         "library it needs is missing), 8 a signature or hash-list match; 0 all clean.\n"
         "64 a usage error, or a rules, hashes or baseline file that cannot be read.\n"
         "\n"
         "The manual page, man kelmora-audit, tells the rest.\n"
         "\n" +
         platform::bugReportLines();
}

std::string versionText() { return platform::versionNotice("kelmora-audit"); }

}  // namespace kelmora::audit
