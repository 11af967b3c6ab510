// SPDX-License-Identifier: GPL-3.0-or-later
// The bundled KELMORA.DAT and the catalogue BUILDS.DAT, read through the
// program's own field reader.
#include "checker/reference_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "runtime/error_trap.h"
#include "runtime/field_reader.h"
#include "runtime/runtime_platform.h"
#include "testing/fake_platform.h"
#include "testing/runtime_fixture.h"

namespace kelmora::checker {
namespace {

// Checks the two shipped data tables, once through the program's own open and read calls and once
// as raw text split at commas. The first test gives each table to a fake platform, reads records
// until version 99 and compares their number with the line ends; the second looks at neighbouring
// lines of KELMORA.DAT. Runtime, error handler and open must come in that order before the first
// read, because the end of the file arrives as an exception. The bytes are read in binary mode so
// that CR LF stays visible.
std::string readBundledTable(const std::string& name = "KELMORA.DAT") {
  std::ifstream file(std::string(KELMORA_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// True when the text has the form, where '9' stands for any digit, 'E' for an
// even digit and every other character for itself.
bool hasForm(std::string_view text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // "10:30:07" fails the form 99:99:9E: its last character is a digit, but 7 is odd.
    if (form[i] == '9'   ? !digit
        : form[i] == 'E' ? !digit || (text[i] - '0') % 2 != 0
                         : text[i] != form[i]) {
      return false;
    }
  }
  return true;
}

// An 8.3 file name of capitals and digits.
bool isDosName(std::string_view name) {
  const std::size_t dot = name.find('.');
  // IBMBIO.COM has its dot at index 6, within the limit of 8, and an extension of 10 - 6 - 1 = 3
  // characters.
  if (dot == std::string_view::npos || dot == 0 || dot > 8) return false;
  const std::size_t extension = name.size() - dot - 1;
  if (extension == 0 || extension > 3) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Only the first dot is exempt, so a second dot fails here just as a lower-case letter does.
    if (i != dot && !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Both files share the record format and the end marker.
void expectCompleteConsistentLines(const std::string& name) {
  SCOPED_TRACE(name);
  const std::string bytes = readBundledTable(name);
  ASSERT_FALSE(bytes.empty());
  const auto lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  EXPECT_EQ(static_cast<int>(std::count(bytes.begin(), bytes.end(), '\r')), lines)
      << "every line ends in CR LF";

  kelmora::testing::FakePlatform fake;
  const kelmora::testing::BoundPlatform bound(fake);
  // Either table is stored under this one name, because openReferenceFile takes no name to open.
  fake.addFile("KELMORA.DAT", bytes);
  runtime::initRuntime(0);
  runtime::armHandler(kReferenceFileNumber, 1);
  openReferenceFile();

  ReferenceRecord record;
  int records = 0;
  double previousVersion = 0;
  while (record.version != 99) {
    readReferenceRecord(kReferenceFileNumber, record);
    // The end marker is counted before the loop is left, so the total can equal the number of
    // lines.
    ++records;
    if (record.version == 99) break;
    SCOPED_TRACE(std::string(record.osName.view()) + " " + std::to_string(record.version));
    // Equal versions pass, since two makers' records may share one.
    EXPECT_GE(record.version, previousVersion) << "versions in ascending order";
    previousVersion = record.version;
    EXPECT_EQ(record.totalSize, record.shellSize + record.sysASize + record.sysBSize);
    for (const runtime::TextVar* stamp : {&record.shellDate, &record.sysADate, &record.sysBDate}) {
      EXPECT_TRUE(hasForm(stamp->view(), "99/99/99")) << stamp->view();
    }
    for (const runtime::TextVar* stamp : {&record.shellTime, &record.sysATime, &record.sysBTime}) {
      // DOS stores seconds halved: an odd second could never match.
      EXPECT_TRUE(hasForm(stamp->view(), "99:99:9E")) << stamp->view();
    }
    EXPECT_TRUE(isDosName(record.sysAName.view())) << record.sysAName.view();
    EXPECT_TRUE(isDosName(record.sysBName.view())) << record.sysBName.view();
    EXPECT_FALSE(record.osName.view().empty());
  }
  EXPECT_EQ(records, lines) << "one record a line, the end marker last";
  // Nothing follows the end marker: the next read meets the end of the file.
  try {
    readReferenceRecord(kReferenceFileNumber, record);
    ADD_FAILURE() << "data after the end marker";
  } catch (const runtime::HandlerTransfer& transfer) {
    EXPECT_EQ(transfer.code, runtime::ErrorCode("EF"));
  }
  runtime::closeFile(kReferenceFileNumber);
}

TEST(BundledTable, EveryRecordIsOneCompleteLineWithConsistentValues) {
  expectCompleteConsistentLines("KELMORA.DAT");
  expectCompleteConsistentLines("BUILDS.DAT");
}

TEST(BundledTable, IbmRecordComesBeforeTheMicrosoftRecordOfTheSameVersion) {
  std::istringstream lines(readBundledTable());
  std::string line, previousVersion, previousSysA;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    // getline removes the LF only; the last character cut here is the CR, which would otherwise
    // stick to the last field.
    std::stringstream fieldStream(line.substr(0, line.size() - 1));
    for (std::string field; std::getline(fieldStream, field, ',');) fields.push_back(field);
    // Versions are compared as text and only with the line just before, so a pair has to be
    // adjacent and written alike.
    if (fields[1] == previousVersion) {
      EXPECT_EQ(previousSysA, "IBMBIO.COM") << line;
      EXPECT_EQ(fields[12], "IO.SYS") << line;
    }
    previousVersion = fields[1];
    previousSysA = fields.size() > 12 ? fields[12] : "";
  }
}

}  // namespace
}  // namespace kelmora::checker
