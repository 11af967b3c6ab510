// SPDX-License-Identifier: GPL-3.0-or-later
// Takes, writes, reads and compares baselines. The file is line based: a
// first line "kelmora-baseline 1", comments after '#', then one item a line.
#include "content/baseline.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "content/boot_sector_fields.h"
#include "content/digest.h"
#include "platform/disk/fat_volume.h"

namespace kelmora::content {

namespace {

// Records the state of chosen root files and of a volume's boot areas as SHA-256 digests and
// directory stamps, keeps it as text, and later reports what differs. takeBaseline builds the
// entries from a volume; baselineText and parseBaseline turn them into lines and back, so a change
// to the line form has to be made in both. compareBaseline takes a fresh baseline of the recorded
// and current names together and pairs items by kind and upper-cased name. An item is present,
// unreadable or missing, and that state decides which fields it may carry and how it is compared.
constexpr std::string_view kFirstLine = "kelmora-baseline 1";
constexpr std::size_t kSectorSize = 512;
constexpr std::uint8_t kDirectoryBit = 0x10;

struct KindName {
  BaselineItemKind kind;
  std::string_view keyword;
};
// Read in both directions: keywordOf looks up the keyword when writing, LineParser::parse the kind
// when reading. A kind without a row here would be written with an empty keyword, which the parser
// refuses.
constexpr std::array<KindName, 5> kKinds = {
    {{BaselineItemKind::File, "file"},
     {BaselineItemKind::BootCode, "boot-code"},
     {BaselineItemKind::BootBpb, "boot-bpb"},
     {BaselineItemKind::MbrCode, "mbr-code"},
     {BaselineItemKind::PartitionTable, "partition-table"}}};

std::string keywordOf(BaselineItemKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return std::string(k.keyword);
  }
  return "";
}

// Folds a to z only and leaves other bytes alone. It serves matching and keys; entries keep the
// name as it was given.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

std::string twoDigits(unsigned a, unsigned b, unsigned c, char separator) {
  // Every number is cut to two digits, so the text is eight characters and fills the nine bytes
  // with its terminator.
  char text[9] = {};
  std::snprintf(text, sizeof text, "%02u%c%02u%c%02u", a % 100, separator, b % 100, separator,
                c % 100);
  return text;
}

// The stamps as the check's search shows them.
std::string dateText(std::uint16_t packed) {
  // A DOS date holds the day in bits 0 to 4, the month in 5 to 8 and the years since 1980 above
  // them. 0x0E71 has day 17, month 3 and year 7, which gives "03/17/87"; year 20 gives "00".
  return twoDigits((packed >> 5) & 0x0Fu, packed & 0x1Fu, (((packed >> 9) & 0x7Fu) + 80) % 100,
                   '/');
}
std::string timeText(std::uint16_t packed) {
  // Seconds are stored halved in the low five bits: 0x6005 is hour 12, minute 0 and 5 * 2 seconds,
  // "12:00:10".
  return twoDigits((packed >> 11) & 0x1Fu, (packed >> 5) & 0x3Fu, (packed & 0x1Fu) * 2, ':');
}

std::string attributeText(std::uint8_t attributes) {
  std::string text = "----";
  // Each attribute has a fixed place, which setField relies on when it checks the text: 0x21 gives
  // "R--A". Other bits, such as the directory bit, leave no trace here.
  const std::array<std::pair<std::uint8_t, char>, 4> bits = {
      {{0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x20, 'A'}}};
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if ((attributes & bits[i].first) != 0) text[i] = bits[i].second;
  }
  return text;
}

BaselineEntry item(BaselineItemKind kind, std::string name) {
  BaselineEntry entry;
  entry.kind = kind;
  entry.name = std::move(name);
  return entry;
}

BaselineEntry unreadable(BaselineEntry entry, std::string reason) {
  entry.state = BaselineItemState::Unreadable;
  entry.reason = std::move(reason);
  return entry;
}

// Fills the entry step by step and returns at the first obstacle, so an unreadable file still
// carries its size, stamps and attributes if its directory entry was found. Only an unreadable
// root or a missing name leaves those fields unset.
BaselineEntry fileEntry(Volume& volume,
                        const std::optional<std::vector<platform::DirectoryEntry>>& root,
                        const std::string& name) {
  BaselineEntry entry = item(BaselineItemKind::File, name);
  if (!root) return unreadable(entry, "the root directory cannot be read");
  const std::string wanted = upperAscii(name);
  const auto found = std::find_if(root->begin(), root->end(),
                                  [&](const auto& e) { return upperAscii(e.name) == wanted; });
  if (found == root->end()) {
    entry.state = BaselineItemState::Missing;
    return entry;
  }
  entry.hasEntry = true;
  entry.size = found->size;
  entry.date = dateText(found->date);
  entry.time = timeText(found->time);
  entry.attributes = attributeText(found->attributes);
  if ((found->attributes & kDirectoryBit) != 0) return unreadable(entry, "it is a directory");
  // Opened by the name found in the directory, not the requested one, which may differ in case.
  std::unique_ptr<Stream> stream = volume.openFile({}, found->name);
  if (!stream) return unreadable(entry, "it cannot be opened");
  std::optional<std::string> digest = streamDigestHex(DigestKind::Sha256, *stream);
  if (!digest) return unreadable(entry, "its content cannot be read");
  entry.sha256 = std::move(*digest);
  return entry;
}

// The digest of the byte ranges [from, to) of a sector, in order.
std::string rangesDigest(const std::vector<std::uint8_t>& sector,
                         std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
  Digest digest(DigestKind::Sha256);
  for (const auto& [from, to] : ranges) {
    // Ranges exclude their end, so {0, 3} covers bytes 0, 1 and 2. subspan does not check its
    // bounds, so the caller must keep each range inside the sector.
    digest.update(std::span<const std::uint8_t>(sector).subspan(from, to - from));
  }
  return digest.finishHex();
}

// An item that is not a file has its keyword as its name; the parser builds it the same way, so
// both sides yield the same key.
BaselineEntry digestItem(BaselineItemKind kind, std::string sha256) {
  BaselineEntry entry = item(kind, keywordOf(kind));
  entry.sha256 = std::move(sha256);
  return entry;
}

// Adds a boot-code and a boot-bpb entry on every path, whether the sector is unreadable, has no
// parameter block or is complete, so a later comparison finds a partner for both.
void addBootSector(Volume& volume, std::vector<BaselineEntry>& entries) {
  const std::uint64_t number = volume.volumeFirstSector();
  const auto sector = volume.readDiskSector(number);
  if (!sector) {
    const std::string reason =
        "the boot sector (sector " + std::to_string(number) + ") cannot be read";
    entries.push_back(unreadable(item(BaselineItemKind::BootCode, "boot-code"), reason));
    entries.push_back(unreadable(item(BaselineItemKind::BootBpb, "boot-bpb"), reason));
    return;
  }
  if (!platform::parseBootSector(*sector)) {
    // An early floppy's boot sector: code throughout, no parameter block.
    entries.push_back(digestItem(BaselineItemKind::BootCode, rangesDigest(*sector, {{0, 510}})));
    BaselineEntry none = item(BaselineItemKind::BootBpb, "boot-bpb");
    none.state = BaselineItemState::Missing;
    entries.push_back(none);
    return;
  }
  const std::size_t end = readBootSectorFields(*sector)->bpbEnd;
  // The code is the three-byte jump and what follows the parameter block up to the signature at
  // 510. With a block ending at 62 that is 3 + 448 = 451 bytes. Bytes 3 to 10, the OEM name, go
  // into neither digest, so a change there alone is not reported.
  entries.push_back(
      digestItem(BaselineItemKind::BootCode, rangesDigest(*sector, {{0, 3}, {end, 510}})));
  entries.push_back(digestItem(BaselineItemKind::BootBpb, rangesDigest(*sector, {{0x0B, end}})));
}

void addMasterBootRecord(Volume& volume, std::vector<BaselineEntry>& entries) {
  const auto sector = volume.readDiskSector(0);
  if (!sector) {
    const std::string reason = "the master boot record (sector 0) cannot be read";
    entries.push_back(unreadable(item(BaselineItemKind::MbrCode, "mbr-code"), reason));
    entries.push_back(
        unreadable(item(BaselineItemKind::PartitionTable, "partition-table"), reason));
    return;
  }
  // Boot code takes bytes 0 to 439 and the four 16-byte partition entries bytes 446 to 509. The
  // six bytes between them, where a disk signature is kept, and the closing signature are left out
  // of both digests.
  entries.push_back(digestItem(BaselineItemKind::MbrCode, rangesDigest(*sector, {{0, 440}})));
  entries.push_back(
      digestItem(BaselineItemKind::PartitionTable, rangesDigest(*sector, {{446, 510}})));
}

// A name in a line: bytes that would end the token or the line as %XX.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // "A B%" becomes "A%20B%25"; the percent sign has to be coded too, or unescaped could not tell
    // it from a code. The unsigned byte matters: as a signed char, a value from 0x80 up would be
    // negative and pass the first test.
    if (byte <= 0x20 || byte == 0x7F || c == '%') {
      char code[4] = {};
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// A reason or source for the end of a line: no line break in it.
std::string oneLine(const std::string& text) {
  std::string out = text;
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, '?');
  return out;
}

// Reading one line: the keyword, a file's name, then fields.
class LineParser {
 public:
  explicit LineParser(std::string line) : line_(std::move(line)) {}

  // The entry, or "" left in `error` empty when it is well formed.
  std::optional<BaselineEntry> parse(std::string& error) {
    const std::string keyword = token();
    const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                   [&](const KindName& k) { return k.keyword == keyword; });
    if (kind == kKinds.end()) {
      error = "\"" + keyword + "\" is no item of a baseline";
      return std::nullopt;
    }
    BaselineEntry entry = item(kind->kind, std::string(kind->keyword));
    if (entry.kind == BaselineItemKind::File) {
      const std::optional<std::string> name = unescaped(token());
      if (!name || name->empty()) {
        error = "a file line needs the file's name";
        return std::nullopt;
      }
      entry.name = *name;
    }
    // fields checks each field by itself, complete then checks whether the fields fit the state.
    // An empty text from both means success.
    error = fields(entry);
    if (error.empty()) error = complete(entry);
    if (!error.empty()) return std::nullopt;
    return entry;
  }

 private:
  std::string token() {
    // find gives npos when no space is left, and min turns that into the end of the line. The
    // position then moves past one space only, so a doubled space yields an empty token, which
    // fields refuses.
    const std::size_t end = std::min(line_.find(' ', at_), line_.size());
    std::string text = line_.substr(at_, end - at_);
    at_ = end < line_.size() ? end + 1 : end;
    return text;
  }

  static std::optional<std::string> unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        out += text[i];
        continue;
      }
      // Both digits must exist and be hexadecimal before stoi sees them, since it throws on text
      // without a leading digit. In "A%20B" the code at index 1 becomes a space and reading goes
      // on at the B.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return std::nullopt;
      }
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    return out;
  }

  std::string fields(BaselineEntry& entry) {
    bool stateGiven = false;
    int entryFields = 0;
    while (at_ < line_.size()) {
      // Set by "missing" alone; "unreadable:" needs no such guard because it consumes the rest of
      // the line.
      if (stateGiven) return "nothing may follow \"missing\"";
      const std::size_t start = at_;
      const std::string field = token();
      if (field == "unreadable:") {
        entry.state = BaselineItemState::Unreadable;
        // The reason may contain spaces, so it runs to the end of the line and has to come last.
        // The count of entry fields below still applies to what stood before it.
        entry.reason = line_.substr(at_);
        at_ = line_.size();
        if (entry.reason.empty()) return "\"unreadable:\" needs the reason";
        break;
      }
      if (field == "missing") {
        entry.state = BaselineItemState::Missing;
        stateGiven = true;
        continue;
      }
      const std::size_t equals = field.find('=');
      if (equals == std::string::npos) return "\"" + line_.substr(start) + "\" is not a field";
      const std::string key = field.substr(0, equals);
      const std::string value = field.substr(equals + 1);
      if (std::string problem = setField(entry, key, value); !problem.empty()) return problem;
      // sha256 is left out of the count because it belongs to boot items as well and is absent
      // from an unreadable file.
      if (key != "sha256") ++entryFields;
    }
    if (entryFields != 0 && entryFields != 4) {
      return "a file's entry needs size, date, time and attributes together";
    }
    entry.hasEntry = entryFields == 4;
    return "";
  }

  // Tests the shape, not the calendar: "45/67/89" passes as a date. The stamps are only ever
  // compared as text here, so no value is computed from them.
  static bool shaped(const std::string& value, const char* pattern) {
    if (value.size() != std::char_traits<char>::length(pattern)) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const bool digit = value[i] >= '0' && value[i] <= '9';
      if (pattern[i] == '9' ? !digit : value[i] != pattern[i]) return false;
    }
    return true;
  }

  static std::string setField(BaselineEntry& entry, const std::string& key,
                              const std::string& value) {
    const bool file = entry.kind == BaselineItemKind::File;
    if (key == "sha256") {
      // Digests are compared as plain text later, so upper-case digits are refused rather than
      // folded.
      if (value.size() != 64 || value.find_first_not_of("0123456789abcdef") != std::string::npos)
        return "sha256 needs 64 lower-case hexadecimal digits";
      entry.sha256 = value;
    } else if (file && key == "size") {
      // The limit of ten digits comes before stoull, so the number fits 64 bits and cannot make it
      // throw. The last test then refuses 4294967296, one more than the 32-bit size can hold.
      if (value.empty() || value.size() > 10 ||
          value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoull(value) > UINT32_MAX)
        return "size needs a number of bytes up to 4294967295";
      entry.size = static_cast<std::uint32_t>(std::stoull(value));
    } else if (file && key == "date") {
      if (!shaped(value, "99/99/99")) return "date needs MM/DD/YY";
      entry.date = value;
    } else if (file && key == "time") {
      if (!shaped(value, "99:99:99")) return "time needs HH:MM:SS";
      entry.time = value;
    } else if (file && key == "attributes") {
      // Letters count only in their own place: "R--A" is accepted, "AR--" is not.
      if (value.size() != 4 || (value[0] != 'R' && value[0] != '-') ||
          (value[1] != 'H' && value[1] != '-') || (value[2] != 'S' && value[2] != '-') ||
          (value[3] != 'A' && value[3] != '-'))
        return "attributes needs four of R, H, S, A in order, \"-\" for each clear";
      entry.attributes = value;
    } else {
      // Reached by an unknown key and also by size, date, time or attributes on a line that is not
      // a file's.
      return "\"" + key + "\" is no field of a " + keywordOf(entry.kind) + " line";
    }
    return "";
  }

  // Ties the state to the fields: a present item needs its digest, a present file its directory
  // fields too, an unreadable item may keep directory fields but no digest, and a missing one has
  // neither.
  static std::string complete(const BaselineEntry& entry) {
    const bool file = entry.kind == BaselineItemKind::File;
    switch (entry.state) {
      case BaselineItemState::Present:
        if (entry.sha256.empty()) return "the line needs sha256, \"unreadable:\" or \"missing\"";
        if (file && !entry.hasEntry) return "a file line needs size, date, time and attributes";
        break;
      case BaselineItemState::Unreadable:
        if (!entry.sha256.empty()) return "an unreadable item has no sha256";
        break;
      case BaselineItemState::Missing:
        if (!entry.sha256.empty() || entry.hasEntry) return "a missing item has no fields";
        // Matches what takeBaseline produces: only fileEntry and the branch for a sector without a
        // parameter block set this state.
        if (!file && entry.kind != BaselineItemKind::BootBpb)
          return "only a file or the parameter block can be missing";
        break;
    }
    return "";
  }

  std::string line_;
  std::size_t at_ = 0;
};

// The identity of an item, for the duplicate check as well as the pairing: a.com and A.COM both
// give "file A.COM".
std::string itemKey(const BaselineEntry& entry) {
  return keywordOf(entry.kind) + " " + upperAscii(entry.name);
}

// What is not there now, for a person.
std::string absence(const BaselineEntry& entry) {
  switch (entry.kind) {
    case BaselineItemKind::File:
      return "not in the root now";
    case BaselineItemKind::BootBpb:
      return "the boot sector holds no parameter block now";
    case BaselineItemKind::BootCode:
      return "the volume has no boot sector now";
    case BaselineItemKind::MbrCode:
    case BaselineItemKind::PartitionTable:
      return "the volume is not on a partitioned disk now";
  }
  return "";
}

// "size was 1, now 2"; `what` carries its verb ("attributes were").
void differs(std::vector<std::string>& parts, const char* what, const std::string& then,
             const std::string& now) {
  if (then != now) parts.push_back(std::string(what) + " " + then + ", now " + now);
}

BaselineComparison compareItem(const BaselineEntry& then, const BaselineEntry& now) {
  BaselineComparison result{then.name, BaselineState::Same, ""};
  using State = BaselineItemState;
  // The order of these tests matters. Missing is settled first, then unreadable, so the field
  // comparison below sees only two present items. An item unreadable both times counts as changed,
  // with the present reason, since nothing shows that it stayed the same.
  if (then.state == State::Missing && now.state == State::Missing) return result;
  if (now.state == State::Missing) return {then.name, BaselineState::Missing, absence(then)};
  if (then.state == State::Missing) {
    return {then.name, BaselineState::New, "not there when the baseline was taken"};
  }
  if (now.state == State::Unreadable) {
    return {then.name, BaselineState::Changed, "cannot be read now: " + now.reason};
  }
  if (then.state == State::Unreadable) {
    return {then.name, BaselineState::Changed,
            "could not be read when the baseline was taken: " + then.reason};
  }
  std::vector<std::string> parts;
  // Boot items have no directory fields on either side and are judged by their digest alone.
  if (then.hasEntry && now.hasEntry) {
    differs(parts, "size was", std::to_string(then.size), std::to_string(now.size));
    differs(parts, "date was", then.date, now.date);
    differs(parts, "time was", then.time, now.time);
    differs(parts, "attributes were", then.attributes, now.attributes);
  }
  if (then.sha256 != now.sha256) {
    parts.push_back(then.kind == BaselineItemKind::File ? "the content differs (SHA-256)"
                                                        : "the bytes differ (SHA-256)");
  }
  if (parts.empty()) return result;
  result.state = BaselineState::Changed;
  // A grown file may read "size was 100, now 120; the content differs (SHA-256)".
  for (const std::string& part : parts) {
    result.detail += (result.detail.empty() ? "" : "; ") + part;
  }
  return result;
}

}  // namespace

Baseline takeBaseline(Volume& volume, const std::vector<std::string>& fileNames) {
  Baseline baseline;
  // Read once and shared by all names, so a failed read marks every file unreadable with the same
  // reason.
  const auto root = volume.rootEntries();
  for (const std::string& name : fileNames) {
    baseline.entries.push_back(fileEntry(volume, root, name));
  }
  // Without sectors there is nothing to read for the boot items, and the baseline consists of
  // files only.
  if (!volume.hasSectors()) return baseline;
  addBootSector(volume, baseline.entries);
  if (volume.partitions()) addMasterBootRecord(volume, baseline.entries);
  return baseline;
}

std::string baselineText(const Baseline& baseline, const std::string& source) {
  std::string text = std::string(kFirstLine) + "\n# taken from " + oneLine(source) + "\n";
  for (const BaselineEntry& entry : baseline.entries) {
    std::string line = keywordOf(entry.kind);
    if (entry.kind == BaselineItemKind::File) line += " " + escaped(entry.name);
    if (entry.hasEntry) {
      line += " size=" + std::to_string(entry.size) + " date=" + entry.date +
              " time=" + entry.time + " attributes=" + entry.attributes;
    }
    // The state is written last because the parser takes everything after "unreadable:" as the
    // reason and allows nothing after "missing".
    switch (entry.state) {
      case BaselineItemState::Present:
        line += " sha256=" + entry.sha256;
        break;
      case BaselineItemState::Unreadable:
        line += " unreadable: " + oneLine(entry.reason);
        break;
      case BaselineItemState::Missing:
        line += " missing";
        break;
    }
    text += line + "\n";
  }
  return text;
}

// Stops at the first bad line and reports it as file, line number and problem. The entries are
// moved into the result only after the last line, so a failed reading carries no partial baseline.
BaselineReading parseBaseline(const std::string& text, const std::string& fileName) {
  BaselineReading reading;
  Baseline baseline;
  std::map<std::string, std::size_t> seen;
  std::istringstream lines(text);
  std::string line;
  std::size_t number = 0;
  const auto fail = [&](const std::string& what) {
    reading.error = fileName + ":" + std::to_string(number) + ": " + what;
    return reading;
  };
  while (std::getline(lines, line)) {
    ++number;
    // Accepts files with CR LF line ends; the CR would otherwise spoil the first line's comparison
    // and the last field of each item.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Tested before comments are skipped, so not even a comment may stand above the first line.
    if (number == 1) {
      if (line != kFirstLine)
        return fail("not a baseline: the first line is not \"" + std::string(kFirstLine) + "\"");
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::string error;
    std::optional<BaselineEntry> entry = LineParser(line).parse(error);
    if (!entry) return fail(error);
    // On a repeated key emplace keeps the old element and returns it, so the message can name the
    // line where the item first appeared.
    const auto [at, added] = seen.emplace(itemKey(*entry), number);
    if (!added)
      return fail(entry->name + " is given twice (first on line " + std::to_string(at->second) +
                  ")");
    baseline.entries.push_back(std::move(*entry));
  }
  if (number == 0) return fail("not a baseline: the file is empty");
  reading.baseline = std::move(baseline);
  return reading;
}

BaselineReading readBaselineFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  // An empty file sets the failure bit on `bytes`, not on `file`. It therefore passes the test
  // below and is reported as empty by parseBaseline, not as unreadable.
  if (file) bytes << file.rdbuf();
  if (!file || file.bad()) {
    BaselineReading reading;
    reading.error = path + ": cannot be read";
    return reading;
  }
  return parseBaseline(bytes.str(), path);
}

std::vector<BaselineComparison> compareBaseline(const Baseline& recorded, Volume& volume,
                                                const std::vector<std::string>& currentFileNames) {
  std::vector<std::string> names;
  // Recorded names come first, then current ones not yet listed in any case. The recorded ones
  // reveal files that have gone, the current ones files the baseline does not know.
  const auto named = [&names](const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return upperAscii(n) == upperAscii(name); });
  };
  for (const BaselineEntry& entry : recorded.entries) {
    if (entry.kind == BaselineItemKind::File && !named(entry.name)) names.push_back(entry.name);
  }
  for (const std::string& name : currentFileNames) {
    if (!named(name)) names.push_back(name);
  }
  const Baseline now = takeBaseline(volume, names);
  std::map<std::string, const BaselineEntry*> nowByKey;
  // The map points into now.entries, which must stay in place and unchanged until the comparison
  // is done.
  for (const BaselineEntry& entry : now.entries) nowByKey.emplace(itemKey(entry), &entry);

  std::vector<BaselineComparison> result;
  std::map<std::string, bool> compared;
  for (const BaselineEntry& then : recorded.entries) {
    const std::string key = itemKey(then);
    compared[key] = true;
    const auto found = nowByKey.find(key);
    // Only a boot item can get here, since every recorded file name was looked up again. It
    // happens when the volume now has no sectors or no partition table.
    if (found == nowByKey.end()) {
      if (then.state != BaselineItemState::Missing)
        result.push_back({then.name, BaselineState::Missing, absence(then)});
      continue;
    }
    BaselineComparison item = compareItem(then, *found->second);
    // A thing absent then and now is dropped, while a present item that is unchanged is still
    // listed as the same.
    if (then.state == BaselineItemState::Missing && item.state == BaselineState::Same) continue;
    result.push_back(std::move(item));
  }
  for (const BaselineEntry& entry : now.entries) {
    // What remains was found now but has no recorded line; a requested file that is not on the
    // volume gives nothing to report.
    if (compared.count(itemKey(entry)) != 0 || entry.state == BaselineItemState::Missing) continue;
    result.push_back({entry.name, BaselineState::New, "not in the baseline"});
  }
  return result;
}

}  // namespace kelmora::content
