// Identification: which known records the three files on a drive match, by
// the check's own rules, and which record the check would use for each version
// on that drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
  std::map<std::string, FoundFacts> found_;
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

// The record the check would use for a version on the drive: the version's
// first record when its system file A is there, else the record right after
// it when that one's is.
struct CheckChoice {
  std::size_t index = 0;  // in the table
  bool fallback = false;
  double version = 0;  // the version that leads the check to it
};

// Follows a table in order, record by record, so that a large one need not be
// held: the choices the check would make per version, and the best of them.
class ChoiceTracker {
 public:
  ChoiceTracker(DriveFiles& files, bool keepChoices) : files_(files), keepChoices_(keepChoices) {}
  void add(const KnownRecord& record);
  const std::vector<CheckChoice>& choices() const { return choices_; }  // when kept
  // The one with the most matching sizes; a version's first record beats a
  // fallback, then the earlier record wins.
  const std::optional<CheckChoice>& best() const { return best_; }

 private:
  void consider(const CheckChoice& choice, const KnownRecord& record);

  DriveFiles& files_;
  bool keepChoices_ = false;
  std::size_t count_ = 0;
  std::set<double> seen_;                 // versions whose first record has passed
  std::optional<double> pendingVersion_;  // its first record's system file A is absent
  std::vector<CheckChoice> choices_;
  std::optional<CheckChoice> best_;
  int bestSizes_ = -1;
};

std::vector<CheckChoice> checkChoices(const std::vector<KnownRecord>& table, DriveFiles& files);

// Function 30h's answer (AL major, AH minor) that makes the check build the
// version: two minor digits where they give it (3.3 is 3.30), else the
// smallest minor that does (0 for 2.00).
std::optional<std::uint16_t> versionAnswer(double version);

enum class Source { Table, Catalogue };

struct ListedRecord {
  Source source = Source::Table;
  std::size_t index = 0;
  const KnownRecord* record = nullptr;
  Comparison comparison;
  std::array<FoundFacts, 3> found;      // the record's three files on the drive
  std::optional<CheckChoice> checkUse;  // table records the check would use here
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
