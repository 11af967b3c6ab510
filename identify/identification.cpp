// Comparing a drive's files with known records by the check's rules: sizes
// as numbers, stamps as whole texts, "00/00/00" and "00:00:00" not compared
// where the check skips them.
#include "identify/identification.h"

#include <algorithm>
#include <cmath>

#include "runtime/dos_services.h"
#include "runtime/number_conversion.h"
#include "runtime/text_value.h"

namespace kelmora::identify {

namespace {

constexpr std::uint16_t kEveryAttribute = 0xFFFF;

bool matches(Verdict verdict) { return verdict == Verdict::Same || verdict == Verdict::Skipped; }

Verdict stampVerdict(const std::string& expected, const std::string& found, bool skippable,
                     const char* notCompared) {
  if (skippable && expected == notCompared) return Verdict::Skipped;
  return expected == found ? Verdict::Same : Verdict::Differs;
}

}  // namespace

const FoundFacts& DriveFiles::lookUp(const std::string& name) {
  const auto known = found_.find(name);
  if (known != found_.end()) return known->second;
  FoundFacts facts;
  runtime::TextVar path, foundName, stamp;
  const std::string text = driveText_ + "\\" + name;
  runtime::textAssignCopy(path, text.data(), text.size());
  runtime::textAssign(foundName, runtime::findFile(path, kEveryAttribute));
  if (runtime::textLength(foundName) != 0) {
    facts.found = true;
    facts.name = foundName.view();
    facts.size = runtime::foundSize();
    runtime::textAssign(stamp, runtime::dateText(runtime::foundDate()));
    facts.date = stamp.view();
    runtime::textAssign(stamp, runtime::timeText(runtime::foundTime()));
    facts.time = stamp.view();
  }
  return found_.emplace(name, std::move(facts)).first->second;
}

Comparison compare(const KnownRecord& record, DriveFiles& files) {
  Comparison comparison;
  for (std::size_t i = 0; i < 3; ++i) {
    const ExpectedFile& expected = record.files[i];
    const FoundFacts& found = files.lookUp(expected.name);
    FileComparison& file = comparison.files[i];
    if (found.found) {
      file.size = expected.size == found.size ? Verdict::Same : Verdict::Differs;
      // The check skips system file A's date and the first two files' times
      // when the record holds the placeholder; system file B's are compared.
      file.date = stampVerdict(expected.date, found.date, i == 1, "00/00/00");
      file.time = stampVerdict(expected.time, found.time, i < 2, "00:00:00");
    }
    comparison.matchingSizes += matches(file.size) ? 1 : 0;
    for (const Verdict verdict : {file.size, file.date, file.time}) {
      comparison.matchingValues += matches(verdict) ? 1 : 0;
    }
  }
  return comparison;
}

void ChoiceTracker::add(const KnownRecord& record) {
  const std::size_t index = count_++;
  // The record right after a version's first record, whose system file A was
  // not found, is that version's fallback.
  if (pendingVersion_) {
    if (files_.lookUp(record.files[1].name).found)
      consider({index, true, *pendingVersion_}, record);
    pendingVersion_.reset();
  }
  // The check never reports a version that is not a number.
  if (std::isnan(record.version) || !seen_.insert(record.version).second) return;
  if (files_.lookUp(record.files[1].name).found) {
    consider({index, false, record.version}, record);
  } else {
    pendingVersion_ = record.version;
  }
}

void ChoiceTracker::consider(const CheckChoice& choice, const KnownRecord& record) {
  if (keepChoices_) choices_.push_back(choice);
  const int sizes = compare(record, files_).matchingSizes;
  // Most sizes; then a first record over a fallback; then the earlier record,
  // which is the one already held.
  if (!best_ || sizes > bestSizes_ ||
      (sizes == bestSizes_ && best_->fallback && !choice.fallback)) {
    best_ = choice;
    bestSizes_ = sizes;
  }
}

std::vector<CheckChoice> checkChoices(const std::vector<KnownRecord>& table, DriveFiles& files) {
  ChoiceTracker tracker(files, true);
  for (const KnownRecord& record : table) tracker.add(record);
  return tracker.choices();
}

std::optional<std::uint16_t> versionAnswer(double version) {
  if (!(version >= 0 && version < 256)) return std::nullopt;
  const auto major = static_cast<int>(version);
  // The check builds intToText(major) "." intToText(minor) and reads it as
  // a real; the same services give the same reading.
  const auto built = [major](int minor) {
    return runtime::textToReal(
        runtime::textConcatList({59}, {runtime::intToText(static_cast<std::int16_t>(major)), '.',
                                       runtime::intToText(static_cast<std::int16_t>(minor))}));
  };
  std::optional<int> found;
  for (int minor = 10; minor <= 99 && !found; minor += 10) {
    if (built(minor) == version) found = minor;
  }
  for (int minor = 0; minor <= 255 && !found; ++minor) {
    if (built(minor) == version) found = minor;
  }
  if (!found) return std::nullopt;
  return static_cast<std::uint16_t>(major | (*found << 8));
}

DriveReport identifyDrive(const Tables& tables, const std::string& driveText) {
  DriveFiles files(driveText);
  std::vector<ListedRecord> all;
  const std::vector<CheckChoice> choices = checkChoices(tables.table.records, files);
  for (const auto& [source, reading] :
       {std::pair{Source::Table, &tables.table}, std::pair{Source::Catalogue, &tables.catalogue}}) {
    for (std::size_t i = 0; i < reading->records.size(); ++i) {
      const KnownRecord& record = reading->records[i];
      ListedRecord listed{source, i, &record, compare(record, files), {}, std::nullopt};
      for (std::size_t file = 0; file < 3; ++file) {
        listed.found[file] = files.lookUp(record.files[file].name);
      }
      if (source == Source::Table) {
        // A record reached as its version's first record is named so, even
        // when it is also another version's fallback.
        for (const CheckChoice& choice : choices) {
          if (choice.index == i && (!listed.checkUse || listed.checkUse->fallback)) {
            listed.checkUse = choice;
          }
        }
      }
      all.push_back(listed);
    }
  }
  DriveReport report;
  for (const ListedRecord& listed : all) {
    if (listed.comparison.full()) report.matches.push_back(listed);
  }
  if (!report.matches.empty()) return report;
  std::stable_sort(all.begin(), all.end(), [](const ListedRecord& a, const ListedRecord& b) {
    if (a.comparison.matchingSizes != b.comparison.matchingSizes) {
      return a.comparison.matchingSizes > b.comparison.matchingSizes;
    }
    return a.comparison.matchingValues > b.comparison.matchingValues;
  });
  all.resize(std::min<std::size_t>(all.size(), 3));
  report.nearest = all;
  return report;
}

}  // namespace kelmora::identify
