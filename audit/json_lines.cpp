// SPDX-License-Identifier: GPL-3.0-or-later
// JSON Lines through nlohmann-json: bytes that are not UTF-8 (a name from a
// disk) are written as the replacement character, never as invalid JSON.
#include "audit/json_lines.h"

#include "audit/report_json.h"

namespace kelmora::audit {

namespace {

std::string line(const nlohmann::json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string JsonLinesOutput::volumeText(const VolumeReport& report) const {
  return line(volumeJson(report));
}

std::string JsonLinesOutput::noDiskText(const NoDisk& noDisk) const {
  return line(noDiskJson(noDisk));
}

void JsonLinesOutput::finish(const CollectionSummary& summary) { write(line(summary.json())); }

}  // namespace kelmora::audit
