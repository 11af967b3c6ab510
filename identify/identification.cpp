// SPDX-License-Identifier: GPL-3.0-or-later
// Comparing a drive's files with known records by the check's own rules, and
// listing the matches or the nearest records in one pass over the tables.
#include "identify/identification.h"

#include "runtime/dos_services.h"
#include "runtime/text_value.h"

namespace kelmora::identify {

namespace {

// Missing is not produced here: it is the default of FileComparison, and compare() leaves it in
// place for a file the drive lacks.
Verdict verdictOf(checker::Finding finding) {
  switch (finding) {
    case checker::Finding::NotCompared:
      return Verdict::Skipped;
    case checker::Finding::Same:
      return Verdict::Same;
    case checker::Finding::Differs:
      return Verdict::Differs;
  }
  return Verdict::Differs;
}

// Keeps the three nearest records seen so far, in rank order; of records that
// rank alike the one seen first stays first.
void keepIfNearest(std::vector<ListedRecord>& nearest, const ListedRecord& listed) {
  // The scan runs from the back and stops at the first held record that the new one does not beat,
  // so ties land behind. With three held, a record no better than the third gets place 3 and is
  // dropped; one that beats only the third gets place 2 and pushes the old third out.
  constexpr std::size_t kNearest = 3;
  std::size_t place = nearest.size();
  while (place > 0 && fitsBetter(listed.comparison, nearest[place - 1].comparison)) --place;
  if (place >= kNearest) return;
  nearest.insert(nearest.begin() + static_cast<std::ptrdiff_t>(place), listed);
  if (nearest.size() > kNearest) nearest.pop_back();
}

}  // namespace

// Absent names are cached too, as facts with found false. The key is the exact spelling, so
// "io.sys" and "IO.SYS" are searched separately. The returned reference survives later lookups,
// since growing an unordered_map does not move its elements.
const FoundFacts& DriveFiles::lookUp(const std::string& name) {
  const auto known = found_.find(name);
  if (known != found_.end()) return known->second;
  FoundFacts facts;
  runtime::TextVar drive, fileName, foundName, stamp;
  runtime::textAssignCopy(drive, driveText_.data(), driveText_.size());
  runtime::textAssignCopy(fileName, name.data(), name.size());
  runtime::textAssign(foundName,
                      checker::findCheckedFile(checker::systemFilePath(drive, fileName)));
  if (!checker::nothingFound(foundName)) {
    facts.found = true;
    facts.name = foundName.view();
    // The size, date and time calls take no file argument: they report on the search just made, so
    // no other search may come between.
    facts.size = runtime::foundSize();
    runtime::textAssign(stamp, runtime::dateText(runtime::foundDate()));
    facts.date = stamp.view();
    // stamp is reused here, which is fine only because facts.date already holds its own copy of
    // the text.
    runtime::textAssign(stamp, runtime::timeText(runtime::foundTime()));
    facts.time = stamp.view();
  }
  return found_.emplace(name, std::move(facts)).first->second;
}

Comparison compare(const KnownRecord& record, DriveFiles& files) {
  using checker::Stamp;
  Comparison comparison;
  // The index pairs each rule in kCheckedFiles with the record's file at the same place, so both
  // must keep one order; index 1 is system file A.
  for (std::size_t i = 0; i < 3; ++i) {
    const checker::CheckedFile checked = checker::kCheckedFiles[i];
    const ExpectedFile& expected = record.files[i];
    const FoundFacts& found = files.lookUp(expected.name);
    FileComparison& file = comparison.files[i];
    // A file not found keeps three Missing verdicts: no matching size, two mismatching stamps, and
    // at most 6 of 9 values left to match or be skipped, so full() is false.
    if (found.found) {
      file.size = verdictOf(checker::sizeFinding(found.size, expected.size));
      file.date = verdictOf(checker::stampFinding(checked, Stamp::Date, found.date, expected.date));
      file.time = verdictOf(checker::stampFinding(checked, Stamp::Time, found.time, expected.time));
    }
    comparison.matchingSizes += file.size == Verdict::Same ? 1 : 0;
    for (const Verdict stamp : {file.date, file.time}) {
      comparison.mismatchingStamps += stamp == Verdict::Differs || stamp == Verdict::Missing;
    }
    for (const Verdict verdict : {file.size, file.date, file.time}) {
      comparison.matchingValues += verdict == Verdict::Same ? 1 : 0;
      comparison.skippedValues += verdict == Verdict::Skipped ? 1 : 0;
    }
  }
  return comparison;
}

// A strict order: records alike in both counts beat each other in neither direction, and callers
// rely on that to settle ties. matchingValues plays no part, so 5 matching values can outrank 7
// when fewer stamps differ.
bool fitsBetter(const Comparison& a, const Comparison& b) {
  if (a.matchingSizes != b.matchingSizes) return a.matchingSizes > b.matchingSizes;
  return a.mismatchingStamps < b.mismatchingStamps;
}

std::vector<checker::RecordUse> checkChoices(const TableReading& table, DriveFiles& files) {
  std::vector<checker::RecordUse> choices;
  ChoiceTracker tracker(files);
  const auto add = [&tracker, &choices](const KnownRecord& record) {
    tracker.add(
        record.version, [&record]() -> std::string_view { return record.files[1].name; },
        [&choices](const checker::RecordUse& use) { choices.push_back(use); });
  };
  for (const KnownRecord& record : table.records) add(record);
  // A table cut short has no end marker to offer as the last version's fallback.
  if (table.ended) add(table.endMarker);
  return choices;
}

DriveReport identifyDrive(const Tables& tables, const std::string& driveText) {
  DriveFiles files(driveText);
  // The check's use of each table record, by its place. A record reached as
  // its version's first record is named so, even when it is also another
  // version's fallback; the end marker is never listed.
  std::vector<std::optional<checker::RecordUse>> uses(tables.table.records.size());
  for (const checker::RecordUse& use : checkChoices(tables.table, files)) {
    // The end marker's index equals the number of records, one past the last slot.
    if (use.index >= uses.size()) continue;
    std::optional<checker::RecordUse>& named = uses[use.index];
    // A first use replaces a fallback, never the reverse. With 3.21 then 3.30 in the table and
    // 3.21's system file A absent, the second record arrives as 3.21's fallback, then as 3.30's
    // first record, and keeps the latter.
    if (!named || named->fallback) named = use;
  }
  DriveReport report;
  std::vector<ListedRecord> nearest;
  for (const auto& [source, reading] :
       {std::pair{Source::Table, &tables.table}, std::pair{Source::Catalogue, &tables.catalogue}}) {
    for (std::size_t i = 0; i < reading->records.size(); ++i) {
      const KnownRecord& record = reading->records[i];
      // The report points into the caller's tables, so they must outlive it and their records must
      // stay unmoved.
      ListedRecord listed{source, i, &record, compare(record, files), {}, std::nullopt};
      for (std::size_t file = 0; file < 3; ++file) {
        listed.found[file] = files.lookUp(record.files[file].name);
      }
      if (source == Source::Table) listed.checkUse = uses[i];
      if (listed.comparison.full()) {
        report.matches.push_back(std::move(listed));
      } else if (report.matches.empty()) {
        // Nearest records are gathered only until the first full match; any gathered before it are
        // discarded at the end.
        keepIfNearest(nearest, listed);
      }
    }
  }
  if (report.matches.empty()) report.nearest = std::move(nearest);
  return report;
}

}  // namespace kelmora::identify
