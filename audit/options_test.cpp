// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-audit's command line: what each argument list asks for, and the
// exact message of every usage error.
#include "audit/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_screens.h"

namespace kelmora::audit {
namespace {

// Hands argument lists to readOptions and checks what comes back, row by row from two tables. An
// accepted list must leave the error empty, and its row's own function then looks at the options
// read. A refused list is judged by its error text alone, to the letter, and usageLine is shown to
// wrap such a text. The help and version texts are compared with text kept in the testing helpers.
TEST(AuditOptions, AcceptedCommandLines) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(const Options&)> check;
  };
  const std::vector<Case> cases = {
      {"paths in order",
       {"b.img", "a.img", "dir"},
       [](const Options& o) {
         EXPECT_EQ(o.paths, (std::vector<std::string>{"b.img", "a.img", "dir"}));
         // Zero stands for no count given: an explicit -j 0 is refused, as the error table shows.
         EXPECT_EQ(o.jobs, 0u);
         EXPECT_FALSE(o.shard);
         EXPECT_FALSE(o.recursive || o.json || o.tsv || o.audit.allFiles);
       }},
      {"files by both spellings",
       {"--baseline", "base.txt", "--rules=r.yar", "--hashes", "h.hsb", "--html=out.html", "x"},
       [](const Options& o) {
         // The value may follow as the next argument, as here, or after an equals sign, as for the
         // rules and the page.
         EXPECT_EQ(o.audit.baselineFile, "base.txt");
         EXPECT_EQ(o.audit.rulesFile, "r.yar");
         EXPECT_EQ(o.audit.hashesFile, "h.hsb");
         EXPECT_EQ(o.html, "out.html");
       }},
      {"flags",
       {"-r", "--all-files", "--json", "x"},
       [](const Options& o) { EXPECT_TRUE(o.recursive && o.audit.allFiles && o.json); }},
      {"long flags",
       {"--recursive", "--tsv", "x"},
       [](const Options& o) { EXPECT_TRUE(o.recursive && o.tsv); }},
      {"-j N", {"-j", "8", "x"}, [](const Options& o) { EXPECT_EQ(o.jobs, 8u); }},
      {"-jN", {"-j12", "x"}, [](const Options& o) { EXPECT_EQ(o.jobs, 12u); }},
      {"--jobs=N", {"--jobs=3", "x"}, [](const Options& o) { EXPECT_EQ(o.jobs, 3u); }},
      {"--shard K/N",
       {"--shard", "2/3", "x"},
       [](const Options& o) {
         // Stops this row's function when no shard was read, since the next lines reach through
         // it; the loop still goes on to the other rows.
         ASSERT_TRUE(o.shard);
         EXPECT_EQ(o.shard->index, 2u);
         EXPECT_EQ(o.shard->count, 3u);
       }},
      {"-- before a path with a dash",
       {"--", "-odd.img", "--json"},
       [](const Options& o) {
         EXPECT_EQ(o.paths, (std::vector<std::string>{"-odd.img", "--json"}));
         // After -- even a known option is a path, so it must not switch JSON on as well.
         EXPECT_FALSE(o.json);
       }},
      {"help anywhere",
       {"x", "--help", "--bogus"},
       [](const Options& o) { EXPECT_EQ(o.action, Action::Help); }},
      {"-h", {"-h"}, [](const Options& o) { EXPECT_EQ(o.action, Action::Help); }},
      {"version", {"--version"}, [](const Options& o) { EXPECT_EQ(o.action, Action::Version); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const OptionsReading reading = readOptions(row.arguments);
    // Help and version must pass here too, though their rows have no path or an unknown option
    // after --help.
    EXPECT_EQ(reading.error, "");
    row.check(reading.options);
  }
}

TEST(AuditOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Messages use the long name whichever spelling was typed: -jmany is reported as --jobs "many",
  // and -j 2 with --jobs 3 counts as the same option twice. The job counts refused sit just
  // outside the range, 0 and 1025 for 1 to 1024.
  const std::vector<Case> cases = {
      {{}, "no PATH is given"},
      {{"--json"}, "no PATH is given"},
      {{"--bogus", "x"}, "unknown option \"--bogus\""},
      {{"--bogus=1", "x"}, "unknown option \"--bogus\""},
      {{"-x", "x"}, "unknown option \"-x\""},
      {{"--json=yes", "x"}, "--json takes no value"},
      {{"x", "--baseline"}, "--baseline needs a value"},
      {{"--baseline=", "x"}, "--baseline needs the path of a baseline file"},
      {{"--rules", "", "x"}, "--rules needs the path of a rules file"},
      {{"--hashes=", "x"}, "--hashes needs the path of a hash list"},
      {{"--html=", "x"}, "--html needs the path of the page to write"},
      {{"--rules", "a", "--rules", "b", "x"}, "--rules is given twice"},
      {{"-j", "2", "--jobs", "3", "x"}, "--jobs is given twice"},
      {{"-j", "0", "x"}, "--jobs \"0\": a number of jobs from 1 to 1024 is expected"},
      {{"-jmany", "x"}, "--jobs \"many\": a number of jobs from 1 to 1024 is expected"},
      {{"--jobs=1025", "x"}, "--jobs \"1025\": a number of jobs from 1 to 1024 is expected"},
      {{"--shard", "3/2", "x"},
       "--shard \"3/2\": K/N is expected, the K-th of N parts, 1 <= K <= N"},
      {{"--shard=0/2", "x"}, "--shard \"0/2\": K/N is expected, the K-th of N parts, 1 <= K <= N"},
      {{"--shard=2", "x"}, "--shard \"2\": K/N is expected, the K-th of N parts, 1 <= K <= N"},
      {{"--json", "--tsv", "x"}, "--json and --tsv both write to standard output; give one"},
  };
  for (const Case& row : cases) {
    const OptionsReading reading = readOptions(row.arguments);
    EXPECT_EQ(reading.error, row.error)
        << (row.arguments.empty() ? "(none)" : row.arguments.front());
  }
  EXPECT_EQ(usageLine("no PATH is given"),
            "kelmora-audit: no PATH is given; see 'kelmora-audit --help'");
}

TEST(AuditOptions, HelpAndVersionAreTheGnuForm) {
  const std::string help = helpText();
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // prefix.
  EXPECT_EQ(help.rfind("Usage: kelmora-audit [OPTIONS] PATH...\n", 0), 0u);
  EXPECT_EQ(help.substr(help.size() - testing::helpEnding().size()), testing::helpEnding());
  EXPECT_EQ(versionText(), testing::versionOutput("kelmora-audit"));
  // Every line fits a terminal of 80 columns.
  std::size_t start = 0;
  while (start < help.size()) {
    const std::size_t end = help.find('\n', start);
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace kelmora::audit
