// SPDX-License-Identifier: GPL-3.0-or-later
// Host directories as drives: visible 8.3 entries, attributes, packed stamps
// in local time, and symbolic links that are never followed.
#include "platform/drives/directory_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_descriptor.h"
#include "platform/platform_types.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using kelmora::testing::TempTree;
using kelmora::testing::TimeZone;
using kelmora::testing::utc;

// The expected value is packed here from calendar fields, apart from the code under test: years
// since 1980 from bit 9 up, the month counted from 1 in bits 5 to 8, the day below. 17 March 1987
// gives 7 * 512 + 3 * 32 + 17 = 3697. Seven bits of year reach from 1980 to 2107.
constexpr std::uint16_t date(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Hours start at bit 11, minutes at bit 5, and seconds are stored halved: 12:00:04 gives 12 * 2048
// + 2 = 24578. An odd second is lost, so 59 and 58 pack alike.
constexpr std::uint16_t time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Clamping goes by the local year. In the zone strings a positive number lies west of UTC: EST5
// turns 03:00 on 2 January into 22:00 on the day before, while JST-9 turns 20:30:10 on 30 June
// into 05:30:10 on 1 July, so the date must change along with the time.
TEST(DirectoryDriveTest, StampsArePackedInLocalTimeAndClamped) {
  struct Case {
    const char* zone;
    std::time_t when;
    std::uint16_t date;
    std::uint16_t time;
  } cases[] = {
      {"UTC0", utc(1988, 1, 2, 10, 0, 0), date(1988, 1, 2), time(10, 0, 0)},
      {"UTC0", utc(1999, 12, 31, 23, 59, 59), date(1999, 12, 31), time(23, 59, 58)},
      {"UTC0", utc(2000, 1, 1, 0, 0, 1), date(2000, 1, 1), time(0, 0, 0)},
      {"UTC0", utc(2107, 12, 31, 23, 59, 59), date(2107, 12, 31), time(23, 59, 58)},
      {"UTC0", utc(2108, 1, 1, 0, 0, 0), date(2107, 12, 31), time(23, 59, 58)},
      {"UTC0", utc(1979, 12, 31, 23, 59, 59), date(1980, 1, 1), time(0, 0, 0)},
      {"UTC0", 0, date(1980, 1, 1), time(0, 0, 0)},
      {"EST5", utc(1988, 1, 2, 3, 0, 0), date(1988, 1, 1), time(22, 0, 0)},
      {"JST-9", utc(1993, 6, 30, 20, 30, 10), date(1993, 7, 1), time(5, 30, 10)},
  };
  for (const Case& c : cases) {
    // dosStampForHostTime converts with localtime_r, so the zone object has to exist before the
    // call and until it returns.
    const TimeZone zone(c.zone);
    const DosStamp stamp = dosStampForHostTime(c.when);
    EXPECT_EQ(stamp.date, c.date) << c.zone << " " << c.when;
    EXPECT_EQ(stamp.time, c.time) << c.zone << " " << c.when;
  }
}

// Root may write to a file whatever its mode, so asking the host for access would never show a
// read-only file. For user 0 any of the three write bits makes the file writable: 0020 and 0002
// count as much as 0200.
TEST(DirectoryDriveTest, WritePermissionComesFromTheModeBitsEvenForRoot) {
  // The one-argument overload uses HostIdentity::current(), which is taken once per process, so
  // the branch for root is reached only when the test itself runs as root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    mode_t mode;
    bool readOnly;
  } cases[] = {{0644, false}, {0444, true},  {0400, true},  {0000, true},
               {0200, false}, {0020, false}, {0002, false}, {0555, true}};
  for (const Case& c : cases) {
    // A filled-in structure is enough, as the function reads nothing but the mode and the ids. The
    // owner differs from root, and must not matter here.
    struct stat status {};
    status.st_mode = S_IFREG | c.mode;
    status.st_uid = 1234;
    EXPECT_EQ(lacksWritePermission(status), c.readOnly) << std::oct << c.mode;
  }
}

// Gives each test a fresh tree, in which "drive" is served as the drive and "outside" holds what
// its links must not reach. Opening the drive lists nothing: a directory's names are read at the
// first walk that needs them. A test may therefore still add entries to a directory that has not
// been read, but later additions go unseen.
class DirectoryDriveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.directory("drive");
    tree.directory("outside");
    tree.file("outside/SECRET.TXT", "secret");
    tree.file("drive/COMMAND.COM", std::string(25307, 'c'), 0644, utc(1987, 3, 17, 12, 0, 0));
    // Mode 0444 should give the read-only attribute, and the even second survives the halving in
    // the stamp. The lower case name sorts after the upper case ones.
    tree.file("drive/io.sys", std::string(22100, 'i'), 0444, utc(1987, 3, 18, 12, 0, 4));
    tree.file("drive/Msdos.Sys", "m", 0644);
    // The extension has four characters, so the file is hidden; it must not appear cut to
    // LONGNAME.TEX, a name the tests below ask for.
    tree.file("drive/LONGNAME.TEXT", "x");
    tree.file("drive/.hidden", "x");
    tree.file("drive/A.B.C", "x");
    // The twins differ in size, 5 bytes against 15, so that a test can tell which of them is
    // shown.
    tree.file("drive/DUP.TXT", "upper");
    tree.file("drive/dup.txt", "lower case twin");
    tree.directory("drive/SUB");
    tree.file("drive/SUB/INNER.TXT", "inner");
    tree.symlink("COMMAND.COM", "drive/LINK.COM");
    tree.symlink("../outside", "drive/OUTDIR");
    tree.symlink("SUB", "drive/SUBLINK");
    tree.symlink("../outside/SECRET.TXT", "drive/OUT.TXT");
    tree.symlink(tree.path("drive/io.sys"), "drive/ABS.SYS");  // absolute, inside
    // The text of this link climbs out of the drive and returns. What counts is where it ends, so
    // it is visible.
    tree.symlink("../outside/../drive/SUB/INNER.TXT", "drive/VIAOUT.TXT");
    tree.symlink("LINK.COM", "drive/CHAIN.COM");
    tree.symlink("NOWHERE.TXT", "drive/DANGLE.TXT");
    tree.symlink("LOOPB", "drive/LOOPA");
    tree.symlink("LOOPA", "drive/LOOPB");
    // If this link were visible, a walk could go down SELF\SELF\... without end.
    tree.symlink(".", "drive/SELF");
    // A link's text is resolved from the directory holding it, so ".." here means the drive's root
    // and not a way out.
    tree.symlink("../COMMAND.COM", "drive/SUB/UP.COM");
    mkfifo(tree.path("drive/PIPE").c_str(), 0644);
    DriveOpening opening = openDirectoryDrive(tree.path("drive"));
    // A fatal failure in SetUp keeps the test body from running, so the tests use the drive
    // without checking it.
    ASSERT_NE(opening.drive, nullptr) << opening.error;
    drive = std::move(opening.drive);
  }

  // Fixes local time to UTC, so that the times given to utc() come back unchanged in the stamps.
  TimeZone zone{"UTC0"};
  TempTree tree;
  // Declared last and so destroyed first: the drive closes its descriptors before the tree object
  // goes.
  std::unique_ptr<Drive> drive;
};

// The order is that of the host names, not of the DOS names shown: "io.sys" comes last because
// lower case letters follow upper case ones in byte order, and "Msdos.Sys" comes after "LINK.COM".
TEST_F(DirectoryDriveFixture, ListsOnlyVisibleEntriesInHostNameOrder) {
  const auto entries = drive->readDirectory({});
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : *entries) names.push_back(entry.name);
  // The pipe, names that do not fit 8.3 and links that leave the drive,
  // dangle, loop or name the drive itself are invisible; of two names that
  // differ only in case the first in byte order shows.
  EXPECT_EQ(names,
            (std::vector<std::string>{"ABS.SYS", "CHAIN.COM", "COMMAND.COM", "DUP.TXT", "LINK.COM",
                                      "MSDOS.SYS", "SUB", "SUBLINK", "VIAOUT.TXT", "IO.SYS"}));

  // The indexes below follow the list just checked: 2 is COMMAND.COM, 3 DUP.TXT, 6 SUB and 9
  // IO.SYS.
  const DirectoryEntry& shell = (*entries)[2];
  EXPECT_EQ(shell.attributes, attribute::kArchive);
  EXPECT_EQ(shell.size, 25307u);
  EXPECT_EQ(shell.date, date(1987, 3, 17));
  EXPECT_EQ(shell.time, time(12, 0, 0));
  EXPECT_EQ((*entries)[3].size, 5u);
  EXPECT_EQ((*entries)[6].attributes, attribute::kDirectory);
  // A directory reports size 0, whatever size the host gives it.
  EXPECT_EQ((*entries)[6].size, 0u);
  const DirectoryEntry& system = (*entries)[9];
  EXPECT_EQ(system.attributes, attribute::kArchive | attribute::kReadOnly);
  EXPECT_EQ(system.date, date(1987, 3, 18));
  EXPECT_EQ(system.time, time(12, 0, 4));
}

TEST_F(DirectoryDriveFixture, LinksInsideTheDriveAreSeenAsTheirTargets) {
  const auto entries = drive->readDirectory({});
  ASSERT_TRUE(entries.has_value());
  // Returns a copy of the entry. A missing name is recorded as a failure without ending the test,
  // since a fatal assertion cannot be used in a function that returns a value; the empty entry
  // lets the comparisons go on.
  auto named = [&](const std::string& name) {
    for (const DirectoryEntry& entry : *entries) {
      if (entry.name == name) return entry;
    }
    ADD_FAILURE() << name << " not listed";
    return DirectoryEntry{};
  };
  const DirectoryEntry shell = named("COMMAND.COM");
  // CHAIN.COM reaches COMMAND.COM through LINK.COM, so links to links are covered too.
  for (const char* link : {"LINK.COM", "CHAIN.COM"}) {
    SCOPED_TRACE(link);
    const DirectoryEntry entry = named(link);
    EXPECT_EQ(entry.size, shell.size);
    EXPECT_EQ(entry.date, shell.date);
    EXPECT_EQ(entry.time, shell.time);
    EXPECT_EQ(entry.attributes, shell.attributes);
  }
  // The target's own permission gives the read-only bit.
  EXPECT_EQ(named("ABS.SYS").attributes, attribute::kArchive | attribute::kReadOnly);
  EXPECT_EQ(named("ABS.SYS").size, 22100u);
  EXPECT_EQ(named("VIAOUT.TXT").size, 5u);
  EXPECT_EQ(named("SUBLINK").attributes, attribute::kDirectory);
  // A link in a subdirectory that climbs back to the root stays inside.
  const auto sub = drive->readDirectory({"SUB"});
  ASSERT_TRUE(sub.has_value());
  ASSERT_EQ(sub->size(), 2u);
  EXPECT_EQ((*sub)[1].name, "UP.COM");
  EXPECT_EQ((*sub)[1].size, 25307u);
}

// A path that leads to no directory yields nullopt, not an empty listing. Files fail like missing
// names, and SUBLINK\UP.COM fails although both links resolve, because the last one ends at a
// file.
TEST_F(DirectoryDriveFixture, SubdirectoriesOpenAndLinksOnlyToOnesInside) {
  struct Case {
    std::vector<std::string> path;
    bool readable;
  } cases[] = {
      {{"SUB"}, true},          {{"OUTDIR"}, false}, {{"SUBLINK"}, true},
      {{"COMMAND.COM"}, false}, {{"NOPE"}, false},   {{"SUB", "INNER.TXT"}, false},
      {{"SELF"}, false},        {{"LOOPA"}, false},  {{"SUBLINK", "UP.COM"}, false},
  };
  for (const Case& c : cases) {
    const auto entries = drive->readDirectory(c.path);
    EXPECT_EQ(entries.has_value(), c.readable) << c.path[0];
  }
  for (const char* name : {"SUB", "SUBLINK"}) {
    const auto inner = drive->readDirectory({name});
    ASSERT_TRUE(inner.has_value());
    ASSERT_EQ(inner->size(), 2u);
    EXPECT_EQ((*inner)[0].name, "INNER.TXT");
  }
}

// A listing once read is kept for the run: a file added later is not seen,
// in the root or in a subdirectory, however the path is written.
TEST_F(DirectoryDriveFixture, ListingsAreReadOncePerRun) {
  // These two reads fill the cache, so the files must be added after them to go unseen.
  ASSERT_TRUE(drive->readDirectory({}).has_value());
  ASSERT_TRUE(drive->readDirectory({"SUB"}).has_value());
  tree.file("drive/LATER.TXT", "later");
  tree.file("drive/SUB/LATER.TXT", "later");
  EXPECT_EQ(drive->readDirectory({})->size(), 10u);
  for (const char* name : {"SUB", "SUBLINK"}) {  // the link reaches the same kept listing
    // SUBLINK has not been read by this name before, but listings are kept under the device and
    // inode of the target, so it gets the listing read for SUB, still with two entries.
    const auto inner = drive->readDirectory({name});
    ASSERT_TRUE(inner.has_value());
    ASSERT_EQ(inner->size(), 2u);
    EXPECT_EQ((*inner)[0].name, "INNER.TXT");
  }
}

// A directory that may be searched but not listed opens as a drive that finds
// nothing; one below the root that cannot be listed is no directory.
TEST_F(DirectoryDriveFixture, UnlistableDirectoryIsAnUnreadableDrive) {
  // Mode bits do not stop root from listing, so the refusal could not be produced.
  if (geteuid() == 0) GTEST_SKIP() << "root lists every directory";
  // SUB has not been read yet, so LOCKED still gets into its listing; the walk then finds it and
  // fails only on opening it.
  tree.directory("drive/SUB/LOCKED");
  // Search permission without read permission: the entry can be examined, but opening the
  // directory for reading is refused.
  ASSERT_EQ(chmod(tree.path("drive/SUB/LOCKED").c_str(), 0111), 0);
  ASSERT_EQ(chmod(tree.path("outside").c_str(), 0111), 0);
  EXPECT_FALSE(drive->readDirectory({"SUB", "LOCKED"}).has_value());
  const DriveOpening locked = openDrive(tree.path("outside"));
  ASSERT_NE(locked.drive, nullptr) << locked.error;
  EXPECT_FALSE(locked.drive->readDirectory({}).has_value());
  // Gives back the rights needed to list and empty the directories.
  chmod(tree.path("outside").c_str(), 0755);
  chmod(tree.path("drive/SUB/LOCKED").c_str(), 0755);
}

TEST_F(DirectoryDriveFixture, OpenDriveChoosesByKind) {
  EXPECT_NE(openDrive(tree.path("drive")).drive, nullptr);
  const DriveOpening missing = openDrive(tree.path("missing"));
  EXPECT_EQ(missing.drive, nullptr);
  EXPECT_EQ(missing.error, tree.path("missing") + " does not exist");
  const DriveOpening pipe = openDrive(tree.path("drive/PIPE"));
  EXPECT_EQ(pipe.drive, nullptr);
  EXPECT_EQ(pipe.error,
            tree.path("drive/PIPE") + " is neither a directory, a disk image nor a block device");
  // A regular file goes to the image reader, which refuses a file without FAT.
  const DriveOpening notImage = openDrive(tree.path("drive/COMMAND.COM"));
  EXPECT_EQ(notImage.drive, nullptr);
  EXPECT_NE(notImage.error, "");
}

// The upper case name is tried directly first, and the directory is listed only when that fails:
// DUP.TXT is found the first way, io.sys the second. A symbolic link counts by its own name,
// without regard to its target. LONGNAME.TEXT does not answer to its shortened form.
TEST_F(DirectoryDriveFixture, FindHostNameIgnoresCase) {
  const HostDescriptor root(open(tree.path("drive").c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(findHostName(root.get(), "IO.SYS").value_or(""), "io.sys");
  EXPECT_EQ(findHostName(root.get(), "DUP.TXT").value_or(""), "DUP.TXT");
  EXPECT_EQ(findHostName(root.get(), "LINK.COM").value_or(""), "LINK.COM");
  EXPECT_FALSE(findHostName(root.get(), "LONGNAME.TEX").has_value());
}

// Without the upper case name, the first case variant in byte order is the
// one; with it, that name, whatever kind of entry it is.
TEST_F(DirectoryDriveFixture, FindHostNameTakesTheFirstCaseVariant) {
  tree.directory("cased");
  tree.file("cased/mIX.TXT", "second");
  tree.file("cased/Mix.Txt", "first");
  tree.file("cased/mix.txt", "third");
  tree.directory("cased/SUB.DIR");
  tree.file("cased/sub.dir", "after the directory");
  const HostDescriptor cased(open(tree.path("cased").c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(findHostName(cased.get(), "MIX.TXT").value_or(""), "Mix.Txt");
  EXPECT_EQ(findHostName(cased.get(), "SUB.DIR").value_or(""), "SUB.DIR");
  EXPECT_FALSE(findHostName(cased.get(), "NONE.TXT").has_value());
}

// Of host names that show as one DOS name, the first visible one in byte
// order is the entry, and the drive tells all the visible ones for it.
TEST_F(DirectoryDriveFixture, HostNamesForOneDosNameAreToldFirstSeenFirst) {
  tree.directory("folded");
  tree.file("folded/COMMAND.COM", "first");
  tree.file("folded/command.com", "third");
  tree.file("folded/Command.Com", "second");
  mkfifo(tree.path("folded/cOMMAND.COM").c_str(), 0644);  // invisible, not told
  // Here the drive and findHostName differ: findHostName would return this link, as it takes any
  // kind of entry, while the drive passes over it and shows Io.Sys.
  tree.symlink("NOWHERE", "folded/IO.SYS");               // dangles: invisible
  tree.file("folded/io.sys", "seen");
  tree.file("folded/Io.Sys", "seen first");
  tree.directory("folded/SUB");
  tree.directory("folded/sub");
  tree.file("folded/SUB/ONLY.TXT", "one name");
  tree.file("folded/SINGLE.TXT", "one name");
  // This directory lies beside the fixture's drive, so it needs a drive of its own.
  DriveOpening opening = openDirectoryDrive(tree.path("folded"));
  ASSERT_NE(opening.drive, nullptr) << opening.error;
  Drive& folded = *opening.drive;

  const auto entries = folded.readDirectory({});
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : *entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"COMMAND.COM", "IO.SYS", "SINGLE.TXT", "SUB"}));
  EXPECT_EQ((*entries)[0].size, 5u);   // COMMAND.COM, "first"
  EXPECT_EQ((*entries)[1].size, 10u);  // Io.Sys, "seen first"

  struct Case {
    std::vector<std::string> path;
    std::string name;
    // Empty when only one host name shows as the DOS name, and equally when the name or its
    // directory does not exist; callers cannot tell these apart.
    std::vector<std::string> hostNames;
  };
  const Case cases[] = {
      {{}, "COMMAND.COM", {"COMMAND.COM", "Command.Com", "command.com"}},
      {{}, "IO.SYS", {"Io.Sys", "io.sys"}},
      {{}, "SUB", {"SUB", "sub"}},
      {{}, "SINGLE.TXT", {}},
      {{}, "NONE.TXT", {}},
      {{"SUB"}, "ONLY.TXT", {}},
      {{"NOSUCH"}, "ONLY.TXT", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folded.foldedHostNames(c.path, c.name), c.hostNames) << c.name;
  }
  // The fixture's drive has its own pair, told the same way.
  EXPECT_EQ(drive->foldedHostNames({}, "DUP.TXT"),
            (std::vector<std::string>{"DUP.TXT", "dup.txt"}));
}

// A search finds what the whole listing would give find first: the first
// entry in host name order that matches and qualifies.
TEST_F(DirectoryDriveFixture, SearchesFindWhatTheWholeListingGives) {
  using namespace attribute;
  struct Case {
    std::vector<std::string> path;
    const char* pattern;
    std::uint16_t mask;
  };
  // No results are written down, as both searches must agree on each row. Some rows find nothing:
  // "M*" has a blank extension and so misses MSDOS.SYS, and SUB with mask 0 lacks the directory
  // bit.
  const std::vector<Case> cases = {
      {{}, "COMMAND.COM", 0},  {{}, "command.com", 0},  {{}, "*.*", 0},
      {{}, "*.*", kDirectory}, {{}, "SUB", 0},          {{}, "SUB", kDirectory},
      {{}, "DUP.TXT", 0},      {{}, "IO.SYS", 0},       {{}, "I*.*", kHidden},
      {{}, "LINK.COM", 0},     {{}, "OUT.TXT", 0},      {{}, "DANGLE.TXT", 0},
      {{}, "PIPE", 0},         {{}, "LONGNAME.TEX", 0}, {{}, "?????.???", 0},
      {{}, "M*", 0},           {{"SUB"}, "*.*", 0},     {{"SUBLINK"}, "UP.COM", 0},
      {{"NOPE"}, "*.*", 0},    {{"OUTDIR"}, "*.*", 0},  {{"COMMAND.COM"}, "*.*", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.empty() ? "" : c.path[0] + "\\") + c.pattern + " mask " +
                 std::to_string(c.mask));
    const std::optional<PackedName> pattern = packDosName(c.pattern, true);
    ASSERT_TRUE(pattern.has_value());
    const EntrySearch searched = drive->findFirst(c.path, *pattern, c.mask);
    // The qualified call bypasses virtual dispatch, so the base class's search runs on the same
    // drive and serves as the reference.
    const EntrySearch listed = drive->Drive::findFirst(c.path, *pattern, c.mask);
    // Tells a missing directory, as with NOPE, from a directory without a match, as with PIPE.
    EXPECT_EQ(searched.directoryFound, listed.directoryFound);
    ASSERT_EQ(searched.entry.has_value(), listed.entry.has_value());
    if (!searched.entry) continue;
    EXPECT_EQ(searched.entry->name, listed.entry->name);
    EXPECT_EQ(searched.entry->attributes, listed.entry->attributes);
    EXPECT_EQ(searched.entry->size, listed.entry->size);
    EXPECT_EQ(searched.entry->date, listed.entry->date);
    EXPECT_EQ(searched.entry->time, listed.entry->time);
  }
}

// The check's three searches on a drive of thousands of files stat three
// names, and a subdirectory's search only the names on its way.
TEST_F(DirectoryDriveFixture, TheChecksSearchesStatOnlyTheNamesTheyAskFor) {
  // Names from F10000.DAT to F11999.DAT fit 8.3, so they are real candidates in the listing. They
  // must exist before the search that reads the root.
  for (int i = 0; i < 2000; ++i) tree.file("drive/F" + std::to_string(10000 + i) + ".DAT", "");
  // Declared before the drive, so it outlives the callback in it that refers to this vector.
  std::vector<std::string> statted;
  // The callback notes each name and then does the real stat, so the drive behaves as usual while
  // its calls are recorded.
  DriveOpening opening = openDirectoryDrive(
      tree.path("drive"), [&statted](int fd, const char* name, struct stat* status) {
        statted.emplace_back(name);
        return statWithoutFollowing(fd, name, status);
      });
  ASSERT_NE(opening.drive, nullptr) << opening.error;
  // The mask only admits hidden and system files; the three plain files qualify as well.
  const std::uint16_t hiddenSystem = attribute::kHidden | attribute::kSystem;
  for (const char* name : {"COMMAND.COM", "IO.SYS", "MSDOS.SYS"}) {
    const EntrySearch search =
        opening.drive->findFirst({}, packDosName(name, true).value(), hiddenSystem);
    ASSERT_TRUE(search.entry.has_value()) << name;
    EXPECT_EQ(search.entry->name, name);
  }
  // The recorded names are the host's spellings, found in the listing by their DOS names. Each
  // search stats one entry, and none of the 2000 others.
  EXPECT_EQ(statted, (std::vector<std::string>{"COMMAND.COM", "io.sys", "Msdos.Sys"}));
  statted.clear();
  const EntrySearch inner =
      opening.drive->findFirst({"SUB"}, packDosName("INNER.TXT", true).value(), 0);
  ASSERT_TRUE(inner.entry.has_value());
  // The root's names are already kept, so the walk stats SUB to learn that it is a directory, and
  // then the search stats the one file asked for.
  EXPECT_EQ(statted, (std::vector<std::string>{"SUB", "INNER.TXT"}));
}

}  // namespace
}  // namespace kelmora::platform
