// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): the published sizes and stamps of genuine DOS
// releases, as the bundled tables should hold them, and drives built from
// them: FAT floppy images made with mtools (the system files hidden and
// system, as SYS leaves them) or host directories.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fat_image_fixture.h"

namespace kelmora::testing {

// Two fixed lists of releases feed a short chain of converters. stampOf parses the listed text
// into a Stamp, releaseFiles joins that with a size and attributes into ImageFile entries, and the
// two make functions write the entries out as a floppy image or as plain host files. Other helpers
// derive the version texts and the byte total from the same record, so what a test expects and the
// drive it builds come from one place. Each list is built on the first call and returned by const
// reference, so callers share it and need no set-up.
struct ReleaseFile {
  // The record doesn't own its texts. The lists point at string literals, which live for the whole
  // run; a record built from other text must not outlive that text.
  const char* name = "";
  std::uint32_t size = 0;
  const char* date = "";  // MM/DD/YY
  const char* time = "";  // HH:MM:SS
};

// osName is a label and not a key: several records share "PC-DOS", and the catalogue puts a longer
// description there. Records with the same version numbers also exist, so neither part alone picks
// out one release.
struct Release {
  int major = 0;  // what function 30h answers
  // Counted in hundredths: 30 means 3.30, while 2 means 5.02 and not 5.2.
  int minor = 0;
  const char* osName = "";
  // The position carries meaning, because releaseFiles chooses the attributes by index and not by
  // name. A record with COMMAND.COM elsewhere would get the wrong attributes on its files.
  std::array<ReleaseFile, 3> files;  // COMMAND.COM, system file A, system file B
};

// The releases whose records the check uses, in the table's order.
inline const std::vector<Release>& tableReleases() {
  // clang-format off
  static const std::vector<Release> releases = {
      {2, 0, "PC-DOS", {{{"COMMAND.COM", 17664, "03/08/83", "12:00:00"}, {"IBMBIO.COM", 4608, "03/08/83", "12:00:00"}, {"IBMDOS.COM", 17152, "03/08/83", "12:00:00"}}}},
      {2, 10, "PC-DOS", {{{"COMMAND.COM", 17792, "10/20/83", "12:00:00"}, {"IBMBIO.COM", 4736, "10/20/83", "12:00:00"}, {"IBMDOS.COM", 17024, "10/20/83", "12:00:00"}}}},
      {3, 0, "PC-DOS", {{{"COMMAND.COM", 22042, "08/14/84", "08:00:00"}, {"IBMBIO.COM", 8964, "07/05/84", "15:00:00"}, {"IBMDOS.COM", 27920, "07/05/84", "15:00:00"}}}},
      {3, 10, "PC-DOS", {{{"COMMAND.COM", 23210, "03/07/85", "13:43:00"}, {"IBMBIO.COM", 9564, "03/07/85", "13:43:00"}, {"IBMDOS.COM", 27760, "03/07/85", "13:43:00"}}}},
      {3, 20, "PC-DOS", {{{"COMMAND.COM", 23791, "12/30/85", "12:00:00"}, {"IBMBIO.COM", 16369, "12/30/85", "12:00:00"}, {"IBMDOS.COM", 28477, "12/30/85", "12:00:00"}}}},
      {3, 20, "MS-DOS", {{{"COMMAND.COM", 23612, "07/07/86", "12:00:00"}, {"IO.SYS", 16138, "07/07/86", "12:00:00"}, {"MSDOS.SYS", 28480, "07/07/86", "12:00:00"}}}},
      {3, 21, "MS-DOS", {{{"COMMAND.COM", 23612, "05/01/87", "00:00:02"}, {"IO.SYS", 16186, "05/01/87", "00:00:02"}, {"MSDOS.SYS", 28480, "05/01/87", "00:00:02"}}}},
      {3, 30, "PC-DOS", {{{"COMMAND.COM", 25307, "03/17/87", "12:00:00"}, {"IBMBIO.COM", 22100, "03/18/87", "12:00:00"}, {"IBMDOS.COM", 30159, "03/17/87", "12:00:00"}}}},
      {3, 30, "MS-DOS", {{{"COMMAND.COM", 25308, "02/02/88", "00:00:02"}, {"IO.SYS", 22398, "02/02/88", "00:00:02"}, {"MSDOS.SYS", 30128, "02/02/88", "00:00:02"}}}},
      {3, 31, "COMPAQ-DOS", {{{"COMMAND.COM", 25332, "10/03/88", "12:00:00"}, {"IBMBIO.COM", 23591, "10/03/88", "12:00:00"}, {"IBMDOS.COM", 30648, "10/03/88", "12:00:00"}}}},
      {3, 31, "MS-DOS", {{{"COMMAND.COM", 25276, "06/01/89", "00:00:00"}, {"IO.SYS", 23581, "06/14/89", "12:07:58"}, {"MSDOS.SYS", 30672, "06/11/89", "16:33:02"}}}},
      {4, 0, "PC-DOS", {{{"COMMAND.COM", 37637, "06/17/88", "12:00:00"}, {"IBMBIO.COM", 32816, "08/03/88", "12:00:00"}, {"IBMDOS.COM", 36000, "08/03/88", "12:00:00"}}}},
      {4, 0, "MS-DOS", {{{"COMMAND.COM", 37557, "04/07/89", "00:00:04"}, {"IO.SYS", 33337, "04/07/89", "00:00:04"}, {"MSDOS.SYS", 37376, "04/07/89", "00:00:04"}}}},
      {5, 0, "PC-DOS", {{{"COMMAND.COM", 47987, "05/09/91", "12:00:00"}, {"IBMBIO.COM", 33430, "05/09/91", "12:00:00"}, {"IBMDOS.COM", 37378, "05/09/91", "12:00:00"}}}},
      {5, 0, "MS-DOS", {{{"COMMAND.COM", 47845, "04/09/91", "05:00:00"}, {"IO.SYS", 33430, "04/09/91", "05:00:00"}, {"MSDOS.SYS", 37394, "04/09/91", "05:00:00"}}}},
      {5, 2, "PC-DOS", {{{"COMMAND.COM", 47990, "09/01/92", "12:00:00"}, {"IBMBIO.COM", 33718, "09/01/92", "12:00:00"}, {"IBMDOS.COM", 37362, "09/01/92", "12:00:00"}}}},
      {6, 0, "PC-DOS", {{{"COMMAND.COM", 52589, "06/29/93", "12:00:00"}, {"IBMBIO.COM", 40694, "06/29/93", "12:00:00"}, {"IBMDOS.COM", 37174, "06/29/93", "12:00:00"}}}},
      {6, 0, "MS-DOS", {{{"COMMAND.COM", 52925, "03/10/93", "06:00:00"}, {"IO.SYS", 40470, "03/10/93", "06:00:00"}, {"MSDOS.SYS", 38138, "03/10/93", "06:00:00"}}}},
      {6, 20, "MS-DOS", {{{"COMMAND.COM", 54619, "09/30/93", "06:20:00"}, {"IO.SYS", 40566, "09/30/93", "06:20:00"}, {"MSDOS.SYS", 38138, "09/30/93", "06:20:00"}}}},
      {6, 22, "MS-DOS", {{{"COMMAND.COM", 54645, "05/31/94", "06:22:00"}, {"IO.SYS", 40774, "05/31/94", "06:22:00"}, {"MSDOS.SYS", 38138, "05/31/94", "06:22:00"}}}},
      {6, 30, "PC-DOS", {{{"COMMAND.COM", 54654, "12/31/93", "00:00:00"}, {"IBMBIO.COM", 40758, "12/31/93", "00:00:00"}, {"IBMDOS.COM", 38138, "12/31/93", "00:00:00"}}}},
      {7, 0, "PC-DOS", {{{"COMMAND.COM", 52956, "11/17/94", "13:00:00"}, {"IBMBIO.COM", 40614, "11/17/94", "13:00:00"}, {"IBMDOS.COM", 37066, "11/17/94", "13:00:00"}}}},
  };
  // clang-format on
  return releases;
}

// Other genuine builds, for identification only.
inline const std::vector<Release>& catalogueBuilds() {
  // clang-format off
  static const std::vector<Release> builds = {
      {3, 31, "COMPAQ-DOS 3.31 (1987)", {{{"COMMAND.COM", 25332, "09/16/87", "12:00:00"}, {"IBMBIO.COM", 23591, "09/16/87", "12:00:00"}, {"IBMDOS.COM", 30632, "09/16/87", "12:00:00"}}}},
      {3, 31, "COMPAQ-DOS 3.31 Rev G", {{{"COMMAND.COM", 25398, "05/08/90", "12:00:00"}, {"IBMBIO.COM", 23740, "05/08/90", "12:00:00"}, {"IBMDOS.COM", 30650, "05/08/90", "12:00:00"}}}},
      {3, 31, "DR-DOS 5.0 (June 1990)", {{{"COMMAND.COM", 32496, "06/15/90", "05:00:00"}, {"IBMBIO.COM", 17387, "06/15/90", "05:00:00"}, {"IBMDOS.COM", 40082, "06/15/90", "05:00:00"}}}},
      {3, 31, "DR-DOS 5.0 (Feb 1991)", {{{"COMMAND.COM", 32816, "02/01/91", "05:00:00"}, {"IBMBIO.COM", 17867, "02/01/91", "05:00:00"}, {"IBMDOS.COM", 40082, "02/01/91", "05:00:00"}}}},
      {3, 31, "DR-DOS 6.0 (Aug 1991)", {{{"COMMAND.COM", 50456, "08/23/91", "06:00:00"}, {"IBMBIO.COM", 24442, "08/23/91", "06:00:00"}, {"IBMDOS.COM", 39239, "08/23/91", "06:00:00"}}}},
      {4, 0, "PC-DOS 4.00 (before 4.01)", {{{"COMMAND.COM", 37637, "06/17/88", "12:00:00"}, {"IBMBIO.COM", 32810, "06/17/88", "12:00:00"}, {"IBMDOS.COM", 35984, "06/17/88", "12:00:00"}}}},
      {4, 0, "MS-DOS 4.00 (before 4.01)", {{{"COMMAND.COM", 37556, "10/06/88", "00:00:08"}, {"IO.SYS", 33321, "10/06/88", "00:00:02"}, {"MSDOS.SYS", 37376, "10/06/88", "00:00:02"}}}},
      {4, 0, "COMPAQ-DOS 4.01D", {{{"COMMAND.COM", 37670, "04/12/90", "12:00:00"}, {"IBMBIO.COM", 33691, "04/12/90", "12:00:00"}, {"IBMDOS.COM", 37547, "04/12/90", "12:00:00"}}}},
      {5, 0, "MS-DOS 5.0a", {{{"COMMAND.COM", 47845, "11/11/91", "05:00:02"}, {"IO.SYS", 33430, "11/11/91", "05:00:02"}, {"MSDOS.SYS", 37394, "11/11/91", "05:00:02"}}}},
      {5, 0, "COMPAQ-DOS 5.00A", {{{"COMMAND.COM", 48098, "07/12/91", "05:00:00"}, {"IBMBIO.COM", 34246, "07/12/91", "05:00:00"}, {"IBMDOS.COM", 37522, "07/12/91", "05:00:00"}}}},
      {6, 0, "MS-DOS 6.0 (720K disks)", {{{"COMMAND.COM", 52925, "04/16/93", "06:00:00"}, {"IO.SYS", 40470, "04/16/93", "06:00:00"}, {"MSDOS.SYS", 38138, "04/16/93", "06:00:00"}}}},
      {6, 0, "MS-DOS 6.0 (360K disks)", {{{"COMMAND.COM", 52925, "04/22/93", "06:00:00"}, {"IO.SYS", 40470, "04/22/93", "06:00:00"}, {"MSDOS.SYS", 38138, "04/22/93", "06:00:00"}}}},
      {6, 20, "MS-DOS 6.21", {{{"COMMAND.COM", 54619, "03/10/94", "06:21:00"}, {"IO.SYS", 40566, "03/10/94", "06:21:00"}, {"MSDOS.SYS", 38138, "03/10/94", "06:21:00"}}}},
  };
  // clang-format on
  return builds;
}

// The version as KELMORA_DOS_VERSION takes it: MAJOR.MINOR, two minor digits.
inline std::string versionSetting(const Release& release) {
  // Room for the terminator is included, and snprintf never writes past the end. The zero padding
  // matters: major 5 and minor 2 give "5.02", where an unpadded "5.2" could be read as 5.20.
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", release.major, release.minor);
  return text;
}

// The version as the check shows a real: 3.3 for 3.30, 5.2 for 5.02, 2 for 2.00.
inline std::string shownVersion(const Release& release) {
  // The minor number is deliberately left unpadded here, unlike in versionSetting, so 5 and 2 give
  // "5.2" at once. Only zeros at the end are then cut: 3 and 30 give "3.30" and then "3.3", while
  // 3 and 31 stay "3.31".
  std::string text = std::to_string(release.major) + "." + std::to_string(release.minor);
  while (text.back() == '0' && text.find('.') != std::string::npos) text.pop_back();
  // A minor of 0 leaves a bare point: "2.0" becomes "2." in the loop and "2" here. The loop stops
  // at the point, so zeros of the major number are kept and 10.0 would show as "10".
  if (text.back() == '.') text.pop_back();
  return text;
}

// Adds up the listed sizes only; extra bytes given to releaseFiles are not counted, so this is the
// expected total even for an altered drive. PC-DOS 3.30 gives 25307 + 22100 + 30159 = 77566.
inline std::int32_t totalSize(const Release& release) {
  std::int32_t total = 0;
  // The sum needs more than 16 bits: 77566 is already above 65535.
  for (const ReleaseFile& file : release.files) total += static_cast<std::int32_t>(file.size);
  return total;
}

// The wall-clock stamp of a listed date and time (years 80 to 99 are 19xx).
inline Stamp stampOf(const ReleaseFile& file) {
  // A field that sscanf can't match keeps its 0, as the return values are not looked at.
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // %d always reads decimal, so the leading zeros of "08/09" are harmless; %i would take them as
  // octal and stop at the 8.
  std::sscanf(file.date, "%d/%d/%d", &month, &day, &year);
  std::sscanf(file.time, "%d:%d:%d", &hour, &minute, &second);
  // The list puts the month first but a Stamp takes the year first, so "03/17/87" with "12:00:00"
  // becomes 1987, 3, 17, 12, 0, 0.
  return {1900 + year, month, day, hour, minute, second};
}

// The three files, each `extra[i]` bytes longer than listed.
inline std::vector<ImageFile> releaseFiles(const Release& release,
                                           const std::array<std::uint32_t, 3>& extra = {}) {
  std::vector<ImageFile> files;
  // One index walks both the listed files and `extra`, so extra[0] lengthens COMMAND.COM and the
  // other two the system files. The default argument is all zeros and leaves the sizes as listed.
  for (std::size_t i = 0; i < 3; ++i) {
    const ReleaseFile& file = release.files[i];
    // COMMAND.COM is an ordinary file; the system files are hidden and system.
    const std::uint8_t attributes = i == 0 ? 0x20 : 0x27;
    // Only the size changes; the stamp stays as listed. With extra[0] = 4, COMMAND.COM of PC-DOS
    // 3.30 becomes 25307 + 4 = 25311 bytes. In the FAT attribute byte 0x20 is archive, and 0x27
    // adds read-only, hidden and system.
    files.push_back({file.name, file.size + extra[i], stampOf(file), attributes});
  }
  return files;
}

// A floppy image holding the release's files; "" or what failed.
inline std::string makeReleaseImage(const std::string& path, const Release& release,
                                    const std::array<std::uint32_t, 3>& extra = {}) {
  // The text from makeFloppyImage is handed back unchanged, so a caller tests for success by
  // comparing it with "".
  return makeFloppyImage(path, releaseFiles(release, extra));
}

// A host directory (made anew) holding the release's files; "" or what failed.
inline std::string makeReleaseDirectory(const std::filesystem::path& directory,
                                        const Release& release,
                                        const std::array<std::uint32_t, 3>& extra = {}) {
  std::error_code ignored;
  // Everything already under the path is deleted, so pass only a directory the test may lose. One
  // that doesn't exist yet is no error.
  std::filesystem::remove_all(directory, ignored);
  // This overload reports failure by throwing filesystem_error, not through the returned text.
  // Parent directories are made as needed.
  std::filesystem::create_directories(directory);
  // The attributes in each entry are not used here: host files get only a name, a size and a time.
  for (const ImageFile& file : releaseFiles(release, extra)) {
    const std::string path = (directory / file.path).string();
    // The contents are filler, since only the length counts. The stream is a temporary that closes
    // at the end of this statement, so the data is flushed before the stamp is set; a later write
    // would replace the time with the current one.
    std::ofstream(path, std::ios::binary) << std::string(file.size, 'k');
    // Stops at the first file that can't be stamped and leaves the files written so far in place.
    if (!setModified(path, utc(file.stamp))) return "cannot stamp " + path;
  }
  return "";
}

}  // namespace kelmora::testing
