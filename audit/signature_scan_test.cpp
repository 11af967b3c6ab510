// SPDX-License-Identifier: GPL-3.0-or-later
// A volume matched against a hash list: the three files alone by default,
// every file by its path with --all-files, the boot sector and the master
// boot record by their own names, and a folder with no boot records.
#include "audit/signature_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "content/digest.h"
#include "content/hash_list.h"
#include "testing/container_fixture.h"
#include "testing/fat_image_fixture.h"
#include "testing/temp_tree.h"

namespace kelmora::audit {
namespace {

// Builds hash lists from the bytes a scan is expected to meet, then checks which objects
// scanVolume names and in what order. The digests become lines of digest, size and name, which
// hashesOf parses into signatures. The volume is opened from the same image or folder, so a listed
// digest must turn up again when the scan reads it. objectsOf flattens the matches to "name in
// object" strings, so one comparison covers what matched, where, and the order.
std::string sha256Of(const std::string& bytes) {
  return content::digestHex(
      content::DigestKind::Sha256,
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The content of a file of the image, as mtools reads it.
std::string fileOf(const testing::TempTree& temp, const std::string& image,
                   const std::string& path) {
  // Successive calls write to the same path; -n lets mcopy overwrite the earlier copy without
  // asking.
  const std::string copy = temp.path("copy");
  if (!testing::runTool({"mcopy", "-n", "-i", image, "::/" + path, copy}).empty()) return "";
  return testing::readFile(copy);
}

// The null second argument leaves the hash list as the sole source of matches. The parse error is
// checked with EXPECT because ASSERT cannot be used in a function that returns a value.
content::Signatures hashesOf(const std::string& list) {
  content::HashListLoading loading = content::HashList::parse(list, "test.hsb");
  EXPECT_EQ(loading.error, "");
  return content::Signatures(std::shared_ptr<const content::HashList>(std::move(loading.list)),
                             nullptr);
}

// Marks the first of the three entries as found and gives no other file, so a default scan has one
// file to match.
std::array<SystemFile, 3> shellOnly() {
  std::array<SystemFile, 3> files;
  files[0].found = true;
  files[0].name = "COMMAND.COM";
  return files;
}

std::vector<std::string> objectsOf(const VolumeScan& scan) {
  std::vector<std::string> objects;
  for (const SignatureMatch& match : scan.matches)
    objects.push_back(match.name + " in " + match.object);
  return objects;
}

TEST(SignatureScan, TheObjectsMatchedAndTheirNames) {
  const testing::TempTree temp;
  const std::string disk = temp.path("disk.img");
  ASSERT_EQ(testing::makeSmallHardDisk(disk), "");
  // The partition starts at byte 1048576, which is sector 2048 of 512 bytes; mtools takes the
  // offset after "@@". The boot sector is cut from the same offset below.
  const std::string image = disk + "@@1048576";
  const std::string mbr = testing::readFile(disk).substr(0, 512);
  const std::string boot = testing::readFile(disk).substr(1048576, 512);
  // Two lines give a size and two a star, so both forms of the size field have to match.
  const std::string list = sha256Of(fileOf(temp, image, "COMMAND.COM")) + ":*:Shell\n" +
                           sha256Of(fileOf(temp, image, "DOS/FORMAT.COM")) + ":11616:Format\n" +
                           sha256Of(boot) + ":512:Boot\n" + sha256Of(mbr) + ":*:Mbr\n";
  const content::Signatures signatures = hashesOf(list);
  content::VolumesOpening opening = content::openVolumes(disk);
  // Stops the test here on failure, because volumes[0] is read next.
  ASSERT_EQ(opening.volumes.size(), 1u) << opening.error;
  content::Volume& volume = *opening.volumes[0];

  // FORMAT.COM is in the hash list but not among the files passed, so its absence from the result
  // shows that the default scan does not walk the disk.
  const VolumeScan three = scanVolume(volume, signatures, shellOnly(), false);
  EXPECT_EQ(objectsOf(three),
            (std::vector<std::string>{"Shell in COMMAND.COM", "Boot in boot sector",
                                      "Mbr in master boot record"}));
  EXPECT_TRUE(three.notes.empty());
  EXPECT_EQ(three.matches[0].source, "hashes");

  // With the walk on, COMMAND.COM still appears once, and the file in a folder is named by its
  // path with a backslash.
  const VolumeScan all = scanVolume(volume, signatures, shellOnly(), true);
  EXPECT_EQ(objectsOf(all),
            (std::vector<std::string>{"Shell in COMMAND.COM", "Format in DOS\\FORMAT.COM",
                                      "Boot in boot sector", "Mbr in master boot record"}));
}

// "shell bytes" is 11 bytes long, the size its line gives. The lack of boot records must add
// neither a match nor a note.
TEST(SignatureScan, AFolderHasOnlyItsFiles) {
  const testing::TempTree temp;
  temp.directory("dos");
  temp.file("dos/COMMAND.COM", "shell bytes");
  const content::Signatures signatures = hashesOf(sha256Of("shell bytes") + ":11:Shell\n");
  content::VolumesOpening opening = content::openVolumes(temp.path("dos"));
  ASSERT_EQ(opening.volumes.size(), 1u) << opening.error;
  const VolumeScan scan = scanVolume(*opening.volumes[0], signatures, shellOnly(), false);
  EXPECT_EQ(objectsOf(scan), (std::vector<std::string>{"Shell in COMMAND.COM"}));
  EXPECT_TRUE(scan.notes.empty());
}

}  // namespace
}  // namespace kelmora::audit
