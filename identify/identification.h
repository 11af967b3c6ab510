// Identification: which known records the three files on a drive match, by
// the check's own rules, and which record the check would use for each version
// on that drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

struct Comparison {
  std::array<FileComparison, 3> files;
  int matchingSizes = 0;
  int matchingValues = 0;  // of the nine; a value not compared matches
  bool full() const { return matchingValues == 9; }
};

Comparison compare(const KnownRecord& record, DriveFiles& files);

// Follows a table in order, record by record and the end marker last, so
// that a large one need not be held: the record the check would use for each
// version on the drive, by the check's own rule, and the best of them.
class ChoiceTracker {
 public:
  ChoiceTracker(DriveFiles& files, bool keepChoices) : files_(files), keepChoices_(keepChoices) {}
  void add(const KnownRecord& record);
  const std::vector<checker::RecordUse>& choices() const { return choices_; }  // when kept
  // The one with the most matching sizes; a version's first record beats a
  // fallback, then the earlier record wins.
  const std::optional<checker::RecordUse>& best() const { return best_; }

 private:
  void consider(const checker::RecordUse& choice, const KnownRecord& record);

  DriveFiles& files_;
  bool keepChoices_ = false;
  checker::RecordUseTracker uses_;
  std::vector<checker::RecordUse> choices_;
  std::optional<checker::RecordUse> best_;
  int bestSizes_ = -1;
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
