// SPDX-License-Identifier: GPL-3.0-or-later
// kelmora-record --baseline run as a user runs it: the baseline of a drive
// letter's image or a path on standard output, the system files found by
// the record's rule, and what it says when something is missing.
#include "recorder/baseline_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "content/baseline.h"
#include "content/volume.h"
#include "testing/container_fixture.h"
#include "testing/fat_image_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::recorder {
namespace {

using testing::ProgramRun;

// Runs the built kelmora-record program on small floppy images and checks its output, error text
// and exit status. The fixture's record starts the program, while expected takes the same baseline
// in this process through the content layer, so the tests compare whole texts without spelling
// them out. Both work on files in temp_, which is new for each test. The last tests look at how
// often the image is opened and at targets that hold no volume.
class BaselineCommand : public ::testing::Test {
 protected:
  ProgramRun record(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& settings = {}) const {
    return testing::runProgram(std::string(KELMORA_BINARY_DIR) + "/kelmora-record", arguments,
                               settings, "", temp_.root());
  }

  // What the content layer itself takes of the image with these files.
  std::string expected(const std::string& image, const std::vector<std::string>& names) const {
    content::VolumesOpening opening = content::openVolumes(image);
    EXPECT_EQ(opening.volumes.size(), 1u);
    // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
    // an empty list has to be caught here before volumes[0] is read.
    if (opening.volumes.empty()) return "";
    return content::baselineText(content::takeBaseline(*opening.volumes[0], names),
                                 opening.volumes[0]->driveSetting());
  }

  testing::TempTree temp_;
};

TEST_F(BaselineCommand, ADriveLetterOrAPathGivesTheSameBaseline) {
  const std::string image = temp_.path("pcdos.img");
  ASSERT_EQ(testing::makeFloppyImage(image, testing::containerTestFiles()), "");
  const std::string wanted = expected(image, {"COMMAND.COM", "IBMBIO.COM", "IBMDOS.COM"});
  // Guards the comparisons below: if the reference lacked the system file, the program could agree
  // with it and still be wrong.
  ASSERT_NE(wanted.find("file IBMDOS.COM size=30159"), std::string::npos) << wanted;

  const ProgramRun byPath = record({"--baseline", image});
  EXPECT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_EQ(byPath.err, "");
  EXPECT_EQ(byPath.out, wanted);

  // The lower-case letter must be accepted as well. The text can match byte for byte because the
  // letter's setting is the very path given above, and the baseline names the drive by its
  // setting.
  const ProgramRun byLetter = record({"--baseline", "a:"}, {{"KELMORA_DRIVE_A", image}});
  EXPECT_EQ(byLetter.status, 0) << byLetter.err;
  EXPECT_EQ(byLetter.out, wanted);

  // With no target the current drive is taken, which is C here since nothing else is set.
  const ProgramRun current = record({"--baseline"}, {{"KELMORA_DRIVE_C", image}});
  EXPECT_EQ(current.out, wanted);

  // What is written reads back as a baseline.
  const std::string file = temp_.file("pcdos.baseline", byPath.out);
  EXPECT_EQ(content::readBaselineFile(file).error, "");
}

TEST_F(BaselineCommand, SystemFilesNamedOrMissingAreSaid) {
  const std::string image = temp_.path("msdos.img");
  ASSERT_EQ(testing::makeFloppyImage(image, {{"IO.SYS", 40000, {}, 0x07},
                                             {"MSDOS.SYS", 38000, {}, 0x07},
                                             {"COMMAND.COM", 50000, {}, 0x20}}),
            "");
  const ProgramRun found = record({"--baseline", image});
  EXPECT_EQ(found.status, 0) << found.err;
  // The names stand in the order the command collects them, COMMAND.COM first and then the pair.
  EXPECT_EQ(found.out, expected(image, {"COMMAND.COM", "IO.SYS", "MSDOS.SYS"}));

  // The root holds a full known pair, yet the names given must win over the search. IBMBIO.COM is
  // not on the image, so its entry is missing and the status is 1, but the baseline is still
  // written.
  const ProgramRun named =
      record({"--baseline", "--sys-a", "IBMBIO.COM", "--sys-b", "IO.SYS", image});
  EXPECT_EQ(named.status, 1);
  // The newlines on both sides pin the whole line, not just a part of a longer one.
  EXPECT_NE(named.out.find("\nfile IBMBIO.COM missing\n"), std::string::npos) << named.out;
  EXPECT_EQ(named.err,
            "kelmora-record: the baseline says of some items that they are missing or cannot be "
            "read\n");

  const std::string bare = temp_.path("bare.img");
  ASSERT_EQ(testing::makeFloppyImage(bare, {{"COMMAND.COM", 50000, {}, 0x20}}), "");
  // No listed item is missing here, as COMMAND.COM is present; the status of 1 comes from the
  // search of the root finding no pair.
  const ProgramRun none = record({"--baseline", bare});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, expected(bare, {"COMMAND.COM"}));
  EXPECT_EQ(none.err,
            "kelmora-record: neither IBMBIO.COM with IBMDOS.COM nor IO.SYS with MSDOS.SYS is in "
            "the root; the baseline holds no system file but COMMAND.COM (name them with --sys-a "
            "and --sys-b)\n");
}

// A compressed image is opened and unpacked once, though the volume is read
// for its files and its boot sector.
TEST_F(BaselineCommand, TheImageIsOpenedOnce) {
  if (!testing::haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string image = temp_.path("pcdos.img");
  ASSERT_EQ(testing::makeFloppyImage(image, testing::containerTestFiles()), "");
  // The -c option leaves the raw image in place, which expected reads below.
  ASSERT_EQ(testing::runShell(temp_.root(), "gzip -c pcdos.img > pcdos.img.gz"), "");
  const std::string gz = image + ".gz";
  const std::string trace = temp_.path("openat.trace");
  // With -f the child processes are traced too, so an open made by a helper would be counted. The
  // trace goes to a file of its own to keep it out of the program's error output, and strace
  // passes on the program's exit status.
  const ProgramRun run =
      testing::runProgram("/usr/bin/strace",
                          {"-f", "-qq", "-e", "trace=openat", "-o", trace,
                           std::string(KELMORA_BINARY_DIR) + "/kelmora-record", "--baseline", gz},
                          // The leak checker of a sanitized build cannot run under ptrace.
                          {{"ASAN_OPTIONS", "detect_leaks=0"}}, "", temp_.root());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string wanted = expected(image, {"COMMAND.COM", "IBMBIO.COM", "IBMDOS.COM"});
  // The same lines as of the raw image but the comment naming the drive.
  EXPECT_EQ(run.out.substr(run.out.find("\nfile ")), wanted.substr(wanted.find("\nfile ")));
  std::ifstream in(trace);
  int opens = 0;
  for (std::string line; std::getline(in, line);) {
    // The closing quote keeps longer names that merely begin with this path from being counted.
    if (line.find("\"" + gz + "\"") != std::string::npos) ++opens;
  }
  // Exactly one also rules out an empty trace, which would give 0.
  EXPECT_EQ(opens, 1);
}

TEST_F(BaselineCommand, NoVolumeIsAnErrorWithNothingWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> settings;
    std::string err;
  };
  // The file exists and can be read, so the refusal is about its content and not about a missing
  // path.
  const std::string text = temp_.file("notes.txt", std::string(2048, 'x'));
  const std::vector<Case> cases = {
      {"not a disk",
       {"--baseline", text},
       {},
       "kelmora-record: " + text + " is not a FAT disk image\n"},
      {"a drive not set up",
       {"--baseline", "B:"},
       {},
       "kelmora-record: drive B: is not set up: KELMORA_DRIVE_B names no directory or disk "
       "image\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = record(c.arguments, c.settings);
    EXPECT_EQ(run.status, 2);
    // An error leaves standard output empty, so a redirected baseline file never holds a partial
    // text in these cases.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace kelmora::recorder
