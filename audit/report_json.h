// SPDX-License-Identifier: GPL-3.0-or-later
// The per-volume record as JSON: the documented object of --json (the screen
// as 25 lines of text and 25 of attributes), and the exact form a worker
// process passes its results back in (every cell as it was).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit_path.h"
#include "audit/volume_report.h"

namespace kelmora::audit {

// The names the outputs give: "all-clear", "warning", "danger",
// "no-system-files", "not-checked", "error"; "match", "nearest", "unknown";
// "same", "changed", "missing", "new".
std::string_view outcomeName(CheckOutcome outcome);
std::string_view buildKindName(BuildKind kind);
std::string_view baselineStateName(BaselineState state);

// How a screen is written: for people and tools (text rows, trailing blanks
// cut, and attribute rows in hex), or cell for cell.
enum class ScreenForm { Text, Cells };

// The --json object of a volume ("type": "volume") and of a file holding no
// disk ("type": "no-disk").
nlohmann::json volumeJson(const VolumeReport& report, ScreenForm form = ScreenForm::Text);
nlohmann::json noDiskJson(const NoDisk& noDisk);

// A path's results in the cells form, and back; decoding throws
// nlohmann::json::exception (or std::invalid_argument) on anything else.
std::string encodePathResult(const PathResult& result);
PathResult decodePathResult(std::string_view text);

}  // namespace kelmora::audit
