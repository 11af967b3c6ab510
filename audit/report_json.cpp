// SPDX-License-Identifier: GPL-3.0-or-later
// The per-volume record to JSON and back, through nlohmann-json.
#include "audit/report_json.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "audit/text_report.h"

namespace kelmora::audit {

namespace {

using nlohmann::json;

// Turns an audited volume into JSON and back, in two forms that differ only in how the screen is
// written. volumeJson fills the shared fields and then adds the screen, either as readable rows or
// as compact characters and attribute runs. encodePathResult takes the compact form for each
// volume, and decodePathResult hands each one to volumeFromJson, which reads only that form's
// keys, so an object in the text form cannot be decoded. Enum names go both ways through one table
// per enum, and malformed input throws instead of giving a partial result.
constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr std::size_t kCells = static_cast<std::size_t>(kRows) * kColumns;

// The name of an enum value and back, from one table per enum.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [each, name] : names) {
    if (each == value) {
      return name;
    }
  }
  // A value without a row in its table is written as an empty name, and valueOf then refuses it
  // when it is read back, so a new enum value needs its row here too.
  return {};
}
template <typename Enum, std::size_t N>
Enum valueOf(const std::array<std::pair<Enum, std::string_view>, N>& names,
             const std::string& name) {
  for (const auto& [each, eachName] : names) {
    if (eachName == name) {
      return each;
    }
  }
  // An unknown name fails the whole decode; no enum value stands in as a default.
  throw std::invalid_argument("unknown name: " + name);
}

// The count in the type must equal the number of rows. A larger count would leave
// value-initialised pairs whose empty name valueOf would accept.
constexpr std::array<std::pair<CheckOutcome, std::string_view>, 6> kOutcomes = {{
    {CheckOutcome::AllClear, "all-clear"},
    {CheckOutcome::Warning, "warning"},
    {CheckOutcome::Danger, "danger"},
    {CheckOutcome::NoSystemFiles, "no-system-files"},
    {CheckOutcome::NotChecked, "not-checked"},
    {CheckOutcome::Error, "error"},
}};
constexpr std::array<std::pair<BuildKind, std::string_view>, 3> kBuildKinds = {{
    {BuildKind::Match, "match"},
    {BuildKind::Nearest, "nearest"},
    {BuildKind::Unknown, "unknown"},
}};
constexpr std::array<std::pair<BaselineState, std::string_view>, 4> kBaselineStates = {{
    {BaselineState::Same, "same"},
    {BaselineState::Changed, "changed"},
    {BaselineState::Missing, "missing"},
    {BaselineState::New, "new"},
}};

constexpr std::string_view kHex = "0123456789abcdef";

// Writes the highest digit first and drops bits above the digits asked for: 0x1f with two digits
// is shifted by 4 for "1", then by 0 for "f".
void appendHex(std::string& out, unsigned value, int digits) {
  for (int digit = digits - 1; digit >= 0; --digit) {
    out.push_back(kHex[(value >> (4 * digit)) & 0xF]);
  }
}

json fileJson(const SystemFile& file) {
  return {{"role", file.role},
          {"found", file.found},
          {"name", file.name},
          {"size", file.size},
          {"date", file.date},
          {"time", file.time},
          {"attributes", file.attributes},
          {"sha256", file.sha256},
          {"unreadable", file.unreadable}};
}

// at() throws on a missing key and get() on a wrong type, so each key that fileJson writes is
// required here.
SystemFile fileFromJson(const json& value) {
  SystemFile file;
  file.role = value.at("role").get<std::string>();
  file.found = value.at("found").get<bool>();
  file.name = value.at("name").get<std::string>();
  file.size = value.at("size").get<std::uint32_t>();
  file.date = value.at("date").get<std::string>();
  file.time = value.at("time").get<std::string>();
  file.attributes = value.at("attributes").get<std::string>();
  file.sha256 = value.at("sha256").get<std::string>();
  file.unreadable = value.at("unreadable").get<std::string>();
  return file;
}

// Tests whether a value is present, not what it is: sector 0 is written as 0, and only an absent
// one as null.
json optionalJson(const auto& value) { return value ? json(*value) : json(nullptr); }

// The screen's rows as text and as attributes, two hex digits a cell.
void addTextScreen(json& object, const std::vector<std::uint16_t>& screen) {
  json rows = json::array();
  json attributes = json::array();
  // A screen of any other size, such as the empty one of a volume that was not checked, gives two
  // empty arrays under the same keys.
  if (screen.size() == kCells) {
    std::vector<std::string> texts = screenRows(screen);
    // Keeps the text at 25 rows, in step with the attribute rows built below, whatever number
    // screenRows returns.
    texts.resize(kRows);
    rows = std::move(texts);
    for (int row = 0; row < kRows; ++row) {
      std::string line;
      for (int column = 0; column < kColumns; ++column) {
        // A cell holds its attribute in the high byte and its character in the low one, so 0x1f41
        // adds "1f" here and a full row comes to 160 digits.
        appendHex(line, screen[static_cast<std::size_t>(row * kColumns + column)] >> 8u, 2);
      }
      attributes.push_back(std::move(line));
    }
  }
  object["screen"] = std::move(rows);
  object["screen_attributes"] = std::move(attributes);
}

// Takes lower case only, which is what appendHex writes.
unsigned hexDigit(char digit) {
  if (digit >= '0' && digit <= '9') {
    return static_cast<unsigned>(digit - '0');
  }
  if (digit >= 'a' && digit <= 'f') {
    return static_cast<unsigned>(digit - 'a' + 10);
  }
  throw std::invalid_argument("not a hex digit in the screen");
}

unsigned hexByte(std::string_view text, std::size_t at) {
  // Checked before either digit is touched: for "%2" the digits start at 1, and 1 + 2 is past the
  // size of 2.
  if (at + 2 > text.size()) {
    throw std::invalid_argument("the screen is cut short");
  }
  return hexDigit(text[at]) << 4u | hexDigit(text[at + 1]);
}

// The worker's form of a screen, short so that the parent reads it fast: the
// characters row by row, each row without its trailing normal blanks, rows
// apart by line ends, a character as itself when printable ASCII (but % " \)
// else as %hh; and the attributes of all the cells as runs "hh*count".
std::string screenChars(const std::vector<std::uint16_t>& screen) {
  std::string chars;
  for (std::size_t start = 0; start < screen.size(); start += kColumns) {
    // Takes whole rows of 80 cells, so the screen must be empty or a multiple of 80 long. An empty
    // one gives an empty string.
    std::size_t end = start + kColumns;
    // Only cells equal to the value screenFrom fills its screen with are dropped; a blank with
    // another attribute stops the trimming. A wholly normal blank row shrinks to its line end.
    while (end > start && screen[end - 1] == 0x0720) {
      --end;
    }
    for (std::size_t cell = start; cell < end; ++cell) {
      auto code = static_cast<std::uint8_t>(screen[cell]);
      // The percent sign must be escaped because it starts an escape, and control codes because a
      // raw line end means the next row. Escaping everything from 0x7F up keeps the text ASCII, so
      // the replacement of invalid UTF-8 in encodePathResult cannot alter a cell.
      if (code >= 0x20 && code < 0x7F && code != '%' && code != '"' && code != '\\') {
        chars.push_back(static_cast<char>(code));
      } else {
        chars.push_back('%');
        appendHex(chars, code, 2);
      }
    }
    chars.push_back('\n');
  }
  return chars;
}

std::string screenAttributeRuns(const std::vector<std::uint16_t>& screen) {
  std::string runs;
  for (std::size_t cell = 0; cell < screen.size();) {
    std::size_t end = cell;
    // The first comparison is of the cell with itself, so each run has at least one cell and the
    // outer loop moves on. Runs go on across row ends: a screen all in 07 is "07*2000,".
    while (end < screen.size() && screen[end] >> 8 == screen[cell] >> 8) {
      ++end;
    }
    appendHex(runs, screen[cell] >> 8u, 2);
    runs += "*" + std::to_string(end - cell) + ",";
    cell = end;
  }
  return runs;
}

std::vector<std::uint16_t> screenFrom(std::string_view chars, std::string_view runs) {
  // Both parts empty stand for no screen at all. A blank screen differs from that, since it still
  // has its line ends and a run.
  if (chars.empty() && runs.empty()) {
    return {};
  }
  // The fill brings back the blanks that screenChars cut from the row ends.
  std::vector<std::uint16_t> screen(kCells, 0x0720);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t at = 0; at < chars.size(); ++at) {
    if (chars[at] == '\n') {
      ++row;
      column = 0;
      continue;
    }
    unsigned code = static_cast<unsigned char>(chars[at]);
    if (chars[at] == '%') {
      code = hexByte(chars, at + 1);
      // Skips the two digits; the loop's own step passes the percent sign, three characters in
      // all.
      at += 2;
    }
    // Checked only when a character is to be stored, so the line end after the last row, which
    // moves row to 25, is accepted.
    if (row >= kRows || column >= kColumns) {
      throw std::invalid_argument("the screen's characters overflow it");
    }
    // Leaves the attribute byte zero for now. The runs below set it and keep the low byte, so the
    // characters must be placed first.
    screen[row * kColumns + column++] = static_cast<std::uint16_t>(code);
  }
  std::size_t cell = 0;
  for (std::size_t at = 0; at < runs.size();) {
    unsigned attribute = hexByte(runs, at);
    std::size_t stop = runs.find(',', at);
    // The length is tested before the star is looked at, since hexByte has only made sure of the
    // two digits.
    if (runs.size() < at + 3 || runs[at + 2] != '*' || stop == std::string_view::npos) {
      throw std::invalid_argument("a broken run of attributes");
    }
    std::size_t count = std::stoul(std::string(runs.substr(at + 3, stop - at - 3)));
    // Compares with the cells still free rather than adding, so a huge count cannot wrap round:
    // after 1990 cells a run may hold at most 10.
    if (count > kCells - cell) {
      throw std::invalid_argument("the attributes overflow the screen");
    }
    for (std::size_t end = cell + count; cell < end; ++cell) {
      // The shift binds tighter than the bitwise or: character 0x41 with attribute 0x1f becomes
      // 0x1f41.
      screen[cell] = static_cast<std::uint16_t>((screen[cell] & 0xFFu) | attribute << 8u);
    }
    at = stop + 1;
  }
  // Runs that stop early, such as "07*1999,", are refused, because the remaining cells would keep
  // a zero attribute or the fill's.
  if (cell != kCells) {
    throw std::invalid_argument("the attributes do not cover the screen");
  }
  return screen;
}

VolumeReport volumeFromJson(const json& value) {
  VolumeReport report;
  report.path = value.at("path").get<std::string>();
  report.container = value.at("container").get<std::string>();
  // The key must be there even when its value is null; null leaves the field as the new report has
  // it.
  if (!value.at("partition").is_null()) {
    report.partition = value.at("partition").get<int>();
  }
  report.fatType = value.at("fat_type").get<std::string>();
  report.oemName = value.at("oem_name").get<std::string>();
  report.label = value.at("label").get<std::string>();
  report.serial = value.at("serial").get<std::string>();
  report.hasBootRecords = value.at("has_boot_records").get<bool>();
  const json& files = value.at("files");
  // The report holds a fixed array filled by position, so a longer list would otherwise lose its
  // tail unnoticed.
  if (files.size() != report.files.size()) {
    throw std::invalid_argument("not three system files");
  }
  for (std::size_t index = 0; index < report.files.size(); ++index) {
    report.files[index] = fileFromJson(files.at(index));
  }
  const json& build = value.at("build");
  report.build.kind = valueOf(kBuildKinds, build.at("kind").get<std::string>());
  report.build.source = build.at("source").get<std::string>();
  report.build.title = build.at("title").get<std::string>();
  report.build.differences = build.at("differences").get<std::vector<std::string>>();
  report.outcome = valueOf(kOutcomes, value.at("outcome").get<std::string>());
  report.screen = screenFrom(value.at("chars").get<std::string>(),
                             value.at("attribute_runs").get<std::string>());
  for (const json& item : value.at("baseline")) {
    report.baseline.push_back({item.at("item").get<std::string>(),
                               valueOf(kBaselineStates, item.at("state").get<std::string>()),
                               item.at("detail").get<std::string>()});
  }
  for (const json& item : value.at("findings")) {
    Finding finding{item.at("kind").get<std::string>(), item.at("object").get<std::string>(),
                    item.at("text").get<std::string>(), std::nullopt};
    // The sector starts out absent and is set only from a number, which keeps sector 0 apart from
    // none.
    if (!item.at("sector").is_null()) {
      finding.sector = item.at("sector").get<std::uint64_t>();
    }
    report.findings.push_back(std::move(finding));
  }
  for (const json& item : value.at("matches")) {
    report.matches.push_back({item.at("source").get<std::string>(),
                              item.at("name").get<std::string>(),
                              item.at("object").get<std::string>()});
  }
  report.notes = value.at("notes").get<std::vector<std::string>>();
  return report;
}

}  // namespace

// The view returned points into a string literal of the table, so it stays valid after the call.
std::string_view outcomeName(CheckOutcome outcome) { return nameOf(kOutcomes, outcome); }
std::string_view buildKindName(BuildKind kind) { return nameOf(kBuildKinds, kind); }
std::string_view baselineStateName(BaselineState state) { return nameOf(kBaselineStates, state); }

json volumeJson(const VolumeReport& report, ScreenForm form) {
  json object = {{"type", "volume"},
                 {"path", report.path},
                 {"container", report.container},
                 {"partition", optionalJson(report.partition)},
                 {"fat_type", report.fatType},
                 {"oem_name", report.oemName},
                 {"label", report.label},
                 {"serial", report.serial},
                 {"has_boot_records", report.hasBootRecords}};
  json files = json::array();
  for (const SystemFile& file : report.files) {
    files.push_back(fileJson(file));
  }
  object["files"] = std::move(files);
  object["build"] = {{"kind", buildKindName(report.build.kind)},
                     {"source", report.build.source},
                     {"title", report.build.title},
                     {"differences", report.build.differences}};
  object["outcome"] = outcomeName(report.outcome);
  // The two forms use different keys, and volumeFromJson asks for those of the cells form. A field
  // added to this object for the worker must be read there as well.
  if (form == ScreenForm::Text) {
    addTextScreen(object, report.screen);
  } else {
    object["chars"] = screenChars(report.screen);
    object["attribute_runs"] = screenAttributeRuns(report.screen);
  }
  json baseline = json::array();
  for (const BaselineItem& item : report.baseline) {
    baseline.push_back(
        {{"item", item.item}, {"state", baselineStateName(item.state)}, {"detail", item.detail}});
  }
  object["baseline"] = std::move(baseline);
  json findings = json::array();
  for (const Finding& finding : report.findings) {
    findings.push_back({{"kind", finding.kind},
                        {"object", finding.object},
                        {"text", finding.text},
                        {"sector", optionalJson(finding.sector)}});
  }
  object["findings"] = std::move(findings);
  json matches = json::array();
  for (const SignatureMatch& match : report.matches) {
    matches.push_back({{"source", match.source}, {"name", match.name}, {"object", match.object}});
  }
  object["matches"] = std::move(matches);
  object["notes"] = report.notes;
  return object;
}

json noDiskJson(const NoDisk& noDisk) {
  return {{"type", "no-disk"},
          {"path", noDisk.path},
          {"reason", noDisk.reason},
          {"named", noDisk.named}};
}

// The dump has no indentation, and JSON escapes the line ends inside the screen's characters, so
// the result is a single line.
std::string encodePathResult(const PathResult& result) {
  json volumes = json::array();
  for (const VolumeReport& report : result.volumes) {
    volumes.push_back(volumeJson(report, ScreenForm::Cells));
  }
  json object = {{"volumes", std::move(volumes)},
                 {"no_disk", result.noDisk ? noDiskJson(*result.noDisk) : json(nullptr)}};
  // Bytes that are not UTF-8 (a file name from a disk) are passed on as the
  // replacement character rather than failing the whole result.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Text that is cut short already fails in the parse. The result is returned only once each part
// has been read, so a caller never gets half of one.
PathResult decodePathResult(std::string_view text) {
  json object = json::parse(text);
  PathResult result;
  for (const json& volume : object.at("volumes")) {
    result.volumes.push_back(volumeFromJson(volume));
  }
  const json& noDisk = object.at("no_disk");
  if (!noDisk.is_null()) {
    result.noDisk = NoDisk{noDisk.at("path").get<std::string>(),
                           noDisk.at("reason").get<std::string>(), noDisk.at("named").get<bool>()};
  }
  return result;
}

}  // namespace kelmora::audit
