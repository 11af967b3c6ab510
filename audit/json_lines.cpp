// SPDX-License-Identifier: GPL-3.0-or-later
// JSON Lines through nlohmann-json: bytes that are not UTF-8 (a name from a
// disk) are written as the replacement character, never as invalid JSON.
#include "audit/json_lines.h"

#include "audit/report_json.h"

namespace kelmora::audit {

namespace {

void writeLine(std::ostream& out, const nlohmann::json& object) {
  out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  out.flush();
}

}  // namespace

void JsonLinesOutput::volume(const VolumeReport& report) { writeLine(out_, volumeJson(report)); }

void JsonLinesOutput::noDisk(const NoDisk& noDisk) { writeLine(out_, noDiskJson(noDisk)); }

void JsonLinesOutput::finish(const CollectionSummary& summary) { writeLine(out_, summary.json()); }

}  // namespace kelmora::audit
