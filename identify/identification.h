// SPDX-License-Identifier: GPL-3.0-or-later
// Identification: which known records the three files on a drive match, by
// the check's own rules, and which record the check would use for each version
// on that drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checker/check_rules.h"
#include "identify/known_records.h"

namespace kelmora::identify {

// A file in the drive's root as the check's search finds it.
struct FoundFacts {
  bool found = false;
  std::string name;  // as the directory holds it
  std::int32_t size = 0;
  std::string date;  // MM/DD/YY
  std::string time;  // HH:MM:SS
};

// The drive's root, searched through the runtime as the check searches it
// (every attribute); each name is looked up once.
class DriveFiles {
 public:
  explicit DriveFiles(std::string driveText) : driveText_(std::move(driveText)) {}
  const FoundFacts& lookUp(const std::string& name);

 private:
  std::string driveText_;
  std::unordered_map<std::string, FoundFacts> found_;
};

enum class Verdict { Same, Differs, Skipped, Missing };

struct FileComparison {
  Verdict size = Verdict::Missing;
  Verdict date = Verdict::Missing;
  Verdict time = Verdict::Missing;
};

// How a record fits the drive. Sizes count first, then stamps: a value not
// compared is neither a match nor a mismatch, and a missing file's date and
// time are two mismatches.
struct Comparison {
  std::array<FileComparison, 3> files;
  int matchingSizes = 0;
  int mismatchingStamps = 0;  // of the six dates and times
  int matchingValues = 0;     // of the nine, compared and the same
  int skippedValues = 0;      // of the nine, not compared
  // Every value compared is the same and every file is there.
  bool full() const { return matchingValues + skippedValues == 9; }
};

Comparison compare(const KnownRecord& record, DriveFiles& files);

// Whether `a` fits the drive better than `b`: more matching sizes, then fewer
// mismatching stamps. The one ranking of the nearest records and of the
// version taken from the drive; records that fit alike are left in the order
// each of those gives them.
bool fitsBetter(const Comparison& a, const Comparison& b);

// Follows a table in order, record by record and the end marker last, so
// that a large one need not be held: the record the check would use for each
// version on the drive, by the check's own rule.
class ChoiceTracker {
 public:
  explicit ChoiceTracker(DriveFiles& files) : files_(files) {}
  // Takes the next record, by its version and its system file A's name
  // (asked for only when the rule needs it), and hands `use` each use the
  // check makes of it: first as the fallback of the version before it, then
  // as its own version's first record.
  template <typename SystemFileA, typename Use>
  void add(double version, SystemFileA&& systemFileA, Use&& use) {
    const checker::RecordUseTracker::Uses uses = uses_.add(
        version, [this, &systemFileA] { return files_.lookUp(std::string(systemFileA())).found; });
    if (uses.asFallback) use(*uses.asFallback);
    if (uses.asFirst) use(*uses.asFirst);
  }

 private:
  DriveFiles& files_;
  checker::RecordUseTracker uses_;
};

// The records the check would use on the drive, in table order; the end
// marker's place is the number of records.
std::vector<checker::RecordUse> checkChoices(const TableReading& table, DriveFiles& files);

enum class Source { Table, Catalogue };

struct ListedRecord {
  Source source = Source::Table;
  std::size_t index = 0;
  const KnownRecord* record = nullptr;
  Comparison comparison;
  std::array<FoundFacts, 3> found;             // the record's three files on the drive
  std::optional<checker::RecordUse> checkUse;  // table records the check would use here
};

struct DriveReport {
  std::vector<ListedRecord> matches;  // every full match, the table's first
  std::vector<ListedRecord> nearest;  // when none matches: the three nearest
};

struct Tables {
  TableReading table;
  TableReading catalogue;
};

DriveReport identifyDrive(const Tables& tables, const std::string& driveText);

}  // namespace kelmora::identify
