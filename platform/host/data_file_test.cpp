// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the table: the setting, then the current directory, then the
// installed copy; and the build catalogue beside the table, then installed.
#include "platform/host/data_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

using testing::CurrentDirectory;
using testing::TempTree;

// Checks the order in which the table and the catalogue are looked for, in a temporary tree with
// three places: work as the current directory, elsewhere for a table named by the setting, and
// share as the installed directory. The tree is built anew for each test, so a test may add and
// remove files freely. Passing share explicitly keeps a copy installed on the machine out of the
// results. The checks compare paths, not file contents.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.directory("work");
    tree.directory("elsewhere");
    tree.directory("share");
    tree.file("elsewhere/MINE.DAT", "mine", 0444);
    tree.file("share/KELMORA.DAT", "installed", 0444);
  }
  // An empty setting stands for an unset KELMORA_DAT, because resolveDataFile tests the string for
  // emptiness.
  DataFile resolve(const std::string& setting = "") {
    Settings settings;
    settings.dataFile = setting;
    return resolveDataFile(settings, tree.path("share"));
  }

  TempTree tree;
};

TEST_F(DataFileTest, SettingThenCurrentDirectoryThenInstalledCopy) {
  // The search opens ".", so its result depends on the current directory; work starts out without
  // a table.
  const CurrentDirectory inWork(tree.path("work"));
  struct Row {
    const char* name;
    const char* here;  // the name of a table in the current directory, or nullptr
    std::string setting;
    std::string hostPath;
    bool programData;
  } rows[] = {
      {"nothing here: the installed copy", nullptr, "", tree.path("share/KELMORA.DAT"), true},
      {"the user's own table", "KELMORA.DAT", "", "./KELMORA.DAT", false},
      {"the user's table in lower case", "kelmora.dat", "", "./kelmora.dat", false},
      {"the setting over the user's table", "KELMORA.DAT", tree.path("elsewhere/MINE.DAT"),
       tree.path("elsewhere/MINE.DAT"), true},
      {"the setting over the installed copy", nullptr, tree.path("elsewhere/MINE.DAT"),
       tree.path("elsewhere/MINE.DAT"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.here != nullptr) tree.file(std::string("work/") + row.here, "here", 0444);
    const DataFile found = resolve(row.setting);
    EXPECT_EQ(found.hostPath, row.hostPath);
    EXPECT_EQ(found.programData, row.programData);
    // Each row removes its own table. Otherwise the KELMORA.DAT of the second row would still lie
    // beside the kelmora.dat of the third, which expects the lower-case name to be found.
    if (row.here != nullptr) std::filesystem::remove(tree.path(std::string("work/") + row.here));
  }

  // With the last table gone, all three places fail and the default DataFile comes back.
  std::filesystem::remove(tree.path("share/KELMORA.DAT"));
  const DataFile none = resolve();
  EXPECT_EQ(none.hostPath, "");
  EXPECT_FALSE(none.programData);
}

TEST_F(DataFileTest, InstalledDirectoryIsBesideTheProgramsBinDirectory) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  // The ".." stays in the expected path because the function joins the parts without resolving
  // them: /x/bin/kelmora gives /x/bin/../share/kelmora.
  EXPECT_EQ(installedDataDirectory(), (program.parent_path() / "../share/kelmora").string());
}

TEST_F(DataFileTest, BuildCatalogueBesideTheTableThenInstalled) {
  // Catalogues are added one at a time: with none the result is empty, then the one in share is
  // found, then the one beside the table wins over it. An empty DataFile has no place beside it,
  // so share is used again although elsewhere still holds a catalogue.
  const DataFile mine{tree.path("elsewhere/MINE.DAT"), true};
  EXPECT_EQ(findBuildCatalogue(mine, tree.path("share")), "");
  tree.file("share/BUILDS.DAT", "installed builds");
  EXPECT_EQ(findBuildCatalogue(mine, tree.path("share")), tree.path("share/BUILDS.DAT"));
  tree.file("elsewhere/BUILDS.DAT", "builds beside");
  EXPECT_EQ(findBuildCatalogue(mine, tree.path("share")), tree.path("elsewhere/BUILDS.DAT"));
  EXPECT_EQ(findBuildCatalogue(DataFile{}, tree.path("share")), tree.path("share/BUILDS.DAT"));

  // A table named without a directory is in the current one.
  const CurrentDirectory inWork(tree.path("work"));
  tree.file("work/BUILDS.DAT", "builds here");
  EXPECT_EQ(findBuildCatalogue(DataFile{"./KELMORA.DAT", false}, tree.path("share")),
            "./BUILDS.DAT");
  // The bare name has an empty parent path, so the joined result is "BUILDS.DAT" without a leading
  // "./", unlike the case above.
  EXPECT_EQ(findBuildCatalogue(DataFile{"KELMORA.DAT", true}, tree.path("share")), "BUILDS.DAT");
}

}  // namespace
}  // namespace kelmora::platform
