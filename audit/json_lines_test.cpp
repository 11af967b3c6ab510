// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of --json: each line checked against the schema the manual page
// documents (man/kelmora-audit-json.5), every field named there present with
// its type and nothing else; and one end-to-end read with jq.
#include "audit/json_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "testing/audit_reports.h"
#include "testing/program_run.h"
#include "testing/temp_tree.h"
#include "testing/text_helpers.h"

namespace kelmora::audit {
namespace {

using nlohmann::json;

// The documented fields: for each object ("volume", "no-disk", "summary",
// "file", ...) its fields' names and types, read from the manual page's
// field lines: .TP, then \fBname\fR (\fItype\fR).
std::map<std::string, std::map<std::string, std::string>> documentedSchema() {
  // A page that cannot be opened is no error here: the loop reads nothing and the schema stays
  // empty, which the first test reports as soon as it looks for an object's section.
  std::ifstream page(std::string(KELMORA_SOURCE_DIR) + "/man/kelmora-audit-json.5");
  std::map<std::string, std::map<std::string, std::string>> schema;
  // Empty until the first object heading, so field lines before it are skipped. Another kind of
  // heading does not reset it: field lines after that still go to the last object named.
  std::string object;
  const std::string objectStart = ".SS The ";
  const std::string objectEnd = " object";
  const std::string fieldStart = "\\fB";
  const std::string typeStart = "\\fR (\\fI";
  const std::string fieldEnd = "\\fR)";
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(objectStart) && line.ends_with(objectEnd)) {
      object = line.substr(objectStart.size(), line.size() - objectStart.size() - objectEnd.size());
      // Drops the backslash of each escaped dash, so that "no\-disk" becomes "no-disk", the value
      // the lines carry in "type". Field names get no such treatment.
      for (std::size_t dash; (dash = object.find("\\-")) != std::string::npos;) {
        object.erase(dash, 1);
      }
    } else if (!object.empty() && line.starts_with(fieldStart) && line.ends_with(fieldEnd) &&
               line.find(typeStart) != std::string::npos) {
      // For \fBsize\fR (\fIinteger\fR) the split is at 7: the name is the 4 characters from 3,
      // "size", and the type the 7 characters from 15, "integer".
      std::size_t split = line.find(typeStart);
      schema[object][line.substr(fieldStart.size(), split - fieldStart.size())] = line.substr(
          split + typeStart.size(), line.size() - split - typeStart.size() - fieldEnd.size());
    }
  }
  return schema;
}

// The type the page gives a value: "string", "integer", "boolean",
// "integer or null", "array of strings", "array of file objects", "object of
// integers", "build object".
bool hasType(const json& value, const std::string& type,
             const std::map<std::string, std::map<std::string, std::string>>& schema,
             std::string& failure);

// Checks both ways: every documented field must be there with its type, and no other field may be.
// It and hasType call each other down through nested objects; as a mismatch returns, each object
// puts its own name and field in front of `failure`. On success `failure` is left as it was.
bool matchesObject(const json& value, const std::string& object,
                   const std::map<std::string, std::map<std::string, std::string>>& schema,
                   std::string& failure) {
  // The second test keeps schema.at below from throwing when a type names an object that has no
  // section.
  if (!value.is_object() || !schema.contains(object)) {
    failure = "not a " + object + " object: " + value.dump();
    return false;
  }
  const std::map<std::string, std::string>& fields = schema.at(object);
  for (const auto& [name, type] : fields) {
    if (!value.contains(name)) {
      failure = object + " lacks " + name;
      return false;
    }
    if (!hasType(value.at(name), type, schema, failure)) {
      failure = object + "." + name + ": " + failure;
      return false;
    }
  }
  // The loop above cannot notice a surplus field, since it walks the documented names; this one
  // walks the value's.
  for (const auto& [name, item] : value.items()) {
    if (!fields.contains(name)) {
      failure = object + " has " + name + ", which the page does not document";
      return false;
    }
  }
  return true;
}

bool hasType(const json& value, const std::string& type,
             const std::map<std::string, std::map<std::string, std::string>>& schema,
             std::string& failure) {
  // Cuts a known start and end off the type: "array of file objects" gives "file", "array of
  // strings" gives "string". Call it once the type is known to have both.
  auto without = [&](const std::string& start, const std::string& end) {
    return type.substr(start.size(), type.size() - start.size() - end.size());
  };
  // Tested before the other forms, as it can end any of them: "array of strings or null" would
  // otherwise be taken for an array. The 8 is the length of " or null".
  if (type.ends_with(" or null")) {
    return value.is_null() || hasType(value, type.substr(0, type.size() - 8), schema, failure);
  }
  bool fits = true;
  if (type == "string") {
    fits = value.is_string();
  } else if (type == "integer") {
    // True for signed and unsigned integers alike, but not for a number held as floating point,
    // such as 3.0.
    fits = value.is_number_integer();
  } else if (type == "boolean") {
    fits = value.is_boolean();
  } else if (type.starts_with("array of ")) {
    if (!value.is_array()) {
      failure = "not an array";
      return false;
    }
    const bool objects = type.ends_with(" objects");
    const std::string item = objects ? without("array of ", " objects") : without("array of ", "s");
    // An empty array fits whatever its element type is, even one the page misspells, so shelfLines
    // has to supply elements for the types to be tried.
    for (const json& element : value) {
      if (!(objects ? matchesObject(element, item, schema, failure)
                    : hasType(element, item, schema, failure))) {
        return false;
      }
    }
  } else if (type.starts_with("object of ")) {
    if (!value.is_object()) {
      failure = "not an object";
      return false;
    }
    // The names are free here, as they are keys such as outcomes; the values alone are checked.
    for (const auto& [name, element] : value.items()) {
      if (!hasType(element, without("object of ", "s"), schema, failure)) {
        return false;
      }
    }
  } else if (type.ends_with(" object")) {
    return matchesObject(value, type.substr(0, type.size() - 7), schema, failure);
  } else {
    // A type in a wording not handled above fails the test, so a new wording in the page needs a
    // branch here.
    failure = "the page gives an unknown type: " + type;
    return false;
  }
  if (!fits) {
    failure = "not a " + type + ": " + value.dump();
  }
  return fits;
}

// A collection's JSON Lines: every kind of object, every optional part.
std::string shelfLines() {
  std::ostringstream out;
  JsonLinesOutput lines(out);
  CollectionSummary summary;
  // The optional arrays each get an element, because the element objects are compared with the
  // page only when there is one.
  VolumeReport tampered = testing::tamperedVolume("shelf/b.img");
  tampered.partition = 1;
  tampered.baseline.push_back({"COMMAND.COM", BaselineState::Changed, "sha256 differs"});
  tampered.matches.push_back({"rules", "EICAR", "COMMAND.COM"});
  tampered.findings.push_back({"bad-clusters", "FAT", "3 clusters marked bad", std::nullopt});
  // The byte FF occurs nowhere in UTF-8, so this label exercises the replacement character; the jq
  // test expects it back as U+FFFD.
  tampered.label = "LABEL\xFF";
  std::vector<VolumeReport> volumes = {testing::genuineVolume("shelf/a.img"), tampered,
                                       testing::dataVolume("shelf/d.img"),
                                       testing::floppyVolume("shelf/unchecked.img")};
  // The output keeps no counts of its own: each result also goes to the summary, which finish then
  // writes as the last line.
  for (const VolumeReport& volume : volumes) {
    lines.volume(volume);
    summary.add(volume);
  }
  NoDisk none = testing::unreadableFile("shelf/readme.txt");
  lines.noDisk(none);
  summary.add(none);
  lines.finish(summary);
  return out.str();
}

TEST(JsonLines, EveryLineIsTheDocumentedObject) {
  auto schema = documentedSchema();
  for (const char* object :
       {"volume", "no-disk", "summary", "file", "build", "baseline", "finding", "match"}) {
    ASSERT_TRUE(schema.contains(object)) << "the page documents the " << object << " object";
  }
  std::vector<std::string> types;
  for (const std::string& line : testing::splitLines(shelfLines())) {
    json value = json::parse(line);
    std::string failure;
    // The line's own "type" picks the section it is checked against, so a wrong type shows up
    // either as a mismatch or in the list of types compared below.
    std::string type = value.at("type").get<std::string>();
    EXPECT_TRUE(matchesObject(value, type, schema, failure)) << failure;
    types.push_back(type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"volume", "volume", "volume", "volume", "no-disk",
                                             "summary"}));
}

TEST(JsonLines, ASchemaMismatchIsCaught) {
  // The checker itself: a field missing, one undocumented, one of another type.
  auto schema = documentedSchema();
  // The first line is shelf/a.img, which the test above finds to fit; each copy then differs from
  // a fitting object in one thing.
  json volume = json::parse(testing::splitLines(shelfLines())[0]);
  std::string failure;
  json missing = volume;
  missing.erase("serial");
  EXPECT_FALSE(matchesObject(missing, "volume", schema, failure));
  json extra = volume;
  extra["colour"] = "blue";
  EXPECT_FALSE(matchesObject(extra, "volume", schema, failure));
  json wrong = volume;
  // A string in place of a number, two levels down, to try the recursion as well as the type
  // check.
  wrong["files"][1]["size"] = "22000";
  EXPECT_FALSE(matchesObject(wrong, "volume", schema, failure));
  // hasType gives the last part, the file object adds "file.size: " and the volume "volume.files:
  // ". The element's index is not told.
  EXPECT_EQ(failure, "volume.files: file.size: not a integer: \"22000\"");
}

TEST(JsonLines, JqReadsTheCollection) {
  testing::TempTree tree;
  const std::string file = tree.file("audit.jsonl", shelfLines());
  struct Case {
    const char* name;
    std::string filter;
    std::string expected;
  };
  // Expected texts include jq's quotes and a newline per result, so they also fix how many lines
  // matched. An absent key reads as null in jq, which a comparison tolerates, but iterating over
  // null is an error; filters with [] therefore select the type first.
  const std::vector<Case> cases = {
      {"the danger volumes' paths", R"jq(select(.outcome == "danger") | .path)jq",
       "\"shelf/b.img\"\n"},
      {"the blinking line of the danger screen",
       R"jq(select(.type == "volume" and .outcome == "danger") | .screen[20])jq",
       "\" DANGER your Op-System is corrupted or may be infected with a virus!!!\"\n"},
      {"which file of which volume a rule matched",
       R"jq(select(.type == "volume") | .path as $p | .matches[] | "\($p) \(.name) \(.object)")jq",
       "\"shelf/b.img EICAR COMMAND.COM\"\n"},
      {"the boot copies' sectors", R"jq(select(.type == "volume") | .findings[] |
         select(.kind == "boot-copy") | .sector)jq",
       "20\n"},
      {"the files holding no disk", R"jq(select(.type == "no-disk") | "\(.path): \(.reason)")jq",
       "\"shelf/readme.txt: holds no FAT volume\"\n"},
      {"a name that is not UTF-8", R"jq(select(.partition == 1) | .label)jq", "\"LABEL\uFFFD\"\n"},
      {"the summary",
       R"jq(select(.type == "summary") | [.volumes, .by_outcome.danger, .no_disk])jq", "[4,1,1]\n"},
  };
  // Failed cases do not stop the loop, so one run shows every filter that broke.
  for (const Case& test : cases) {
    testing::ProgramRun run =
        testing::runProgram("/usr/bin/jq", {"-c", test.filter, file}, {}, "", {});
    EXPECT_EQ(run.status, 0) << test.name << ": " << run.err;
    EXPECT_EQ(run.out, test.expected) << test.name;
  }
}

}  // namespace
}  // namespace kelmora::audit
