// SPDX-License-Identifier: GPL-3.0-or-later
// The HTML page of a collection: its style and script, the rows written as
// results arrive, the summary last.
#include "audit/html_report.h"

#include <set>
#include <string_view>

#include "audit/report_json.h"
#include "audit/text_escapes.h"
#include "platform/screen/cp437.h"

namespace kelmora::audit {

namespace {

// The colours of the PC's text modes, 0 to 15, and the blink as the
// terminal shows it: the cell's glyph hidden half the time.
constexpr std::string_view kStyle = R"css(
body { font-family: sans-serif; margin: 1em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #999; padding: 2px 6px; text-align: left; vertical-align: top; }
th { background: #eee; cursor: pointer; user-select: none; }
th[aria-sort=ascending]::after { content: " \25B2"; }
th[aria-sort=descending]::after { content: " \25BC"; }
tr.outcome-danger td.outcome, tr.outcome-error td.outcome { color: #a00; font-weight: bold; }
tr.outcome-warning td.outcome, tr.outcome-no-disk td.outcome { color: #a50; }
#filters { margin: 1em 0; }
#summary pre { background: #f4f4f4; padding: 0.5em; display: inline-block; }
dialog { max-width: 95vw; max-height: 95vh; overflow: auto; }
.screen { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 16px;
  line-height: 1; background: #000; color: #aaa; padding: 4px; margin: 0;
  display: inline-block; white-space: pre; }
.f0 { color: #000; } .f1 { color: #00a; } .f2 { color: #0a0; } .f3 { color: #0aa; }
.f4 { color: #a00; } .f5 { color: #a0a; } .f6 { color: #a50; } .f7 { color: #aaa; }
.f8 { color: #555; } .f9 { color: #55f; } .f10 { color: #5f5; } .f11 { color: #5ff; }
.f12 { color: #f55; } .f13 { color: #f5f; } .f14 { color: #ff5; } .f15 { color: #fff; }
.b0 { background: #000; } .b1 { background: #00a; } .b2 { background: #0a0; }
.b3 { background: #0aa; } .b4 { background: #a00; } .b5 { background: #a0a; }
.b6 { background: #a50; } .b7 { background: #aaa; }
@keyframes blink { 50% { color: transparent; } }
.blink { animation: blink 1s step-end infinite; }
)css";

// Sorting, filtering (from the selects and the fragment), the panel, and
// the summary moved to the top.
constexpr std::string_view kScript = R"js(
'use strict';
document.addEventListener('DOMContentLoaded', () => {
  const table = document.getElementById('volumes');
  const body = table.tBodies[0];
  const rows = Array.from(body.rows);
  const outcome = document.getElementById('outcome-filter');
  const finding = document.getElementById('finding-filter');
  const shown = document.getElementById('shown');
  const panel = document.getElementById('panel');
  const panelBody = document.getElementById('panel-body');

  const summary = document.getElementById('summary');
  document.body.insertBefore(summary, document.getElementById('filters'));

  const kinds = new Set();
  rows.forEach((row) => row.dataset.findings.split(' ').filter((k) => k).forEach((k) => kinds.add(k)));
  Array.from(kinds).sort().forEach((kind) => finding.add(new Option(kind, kind)));

  const apply = () => {
    let count = 0;
    rows.forEach((row) => {
      const visible = (!outcome.value || row.dataset.outcome === outcome.value) &&
          (!finding.value || row.dataset.findings.split(' ').includes(finding.value));
      row.hidden = !visible;
      count += visible ? 1 : 0;
    });
    shown.textContent = count + ' of ' + rows.length + ' shown';
  };
  const choose = (select, value) => {
    if (value && !Array.from(select.options).some((option) => option.value === value)) {
      select.add(new Option(value, value));
    }
    select.value = value || '';
  };
  const open = (row) => {
    panelBody.replaceChildren(row.querySelector('template').content.cloneNode(true));
    if (!panel.open) panel.showModal();
  };
  const fromFragment = () => {
    const wanted = new URLSearchParams(location.hash.slice(1));
    choose(outcome, wanted.get('outcome'));
    choose(finding, wanted.get('finding'));
    apply();
    const sort = Number(wanted.get('sort'));
    if (sort && Math.abs(sort) <= headers.length) sortBy(Math.abs(sort) - 1, sort < 0);
    const volume = wanted.get('volume');
    const row = volume && document.getElementById('v' + volume);
    if (row) open(row);
  };
  const toFragment = () => {
    const wanted = new URLSearchParams();
    if (outcome.value) wanted.set('outcome', outcome.value);
    if (finding.value) wanted.set('finding', finding.value);
    history.replaceState(null, '', '#' + wanted.toString());
    apply();
  };
  outcome.addEventListener('change', toFragment);
  finding.addEventListener('change', toFragment);
  window.addEventListener('hashchange', fromFragment);

  body.addEventListener('click', (event) => {
    const button = event.target.closest('button.open');
    if (button) open(button.closest('tr'));
  });
  document.getElementById('panel-close').addEventListener('click', () => panel.close());

  const key = (row, column) => {
    const cell = row.cells[column];
    return cell.dataset.sort !== undefined ? cell.dataset.sort : cell.textContent;
  };
  const headers = Array.from(table.tHead.rows[0].cells);
  const sortBy = (column, descending) => {
    headers.forEach((each) => each.removeAttribute('aria-sort'));
    headers[column].setAttribute('aria-sort', descending ? 'descending' : 'ascending');
    const numeric = rows.every((row) => key(row, column) === '' || !isNaN(Number(key(row, column))));
    const sorted = rows.map((row, index) => [row, index]).sort(([a, i], [b, j]) => {
      const x = key(a, column);
      const y = key(b, column);
      const order = numeric ? Number(x) - Number(y) : x.localeCompare(y);
      return (descending ? -order : order) || i - j;
    });
    sorted.forEach(([row]) => body.appendChild(row));
  };
  headers.forEach((header, column) => {
    header.addEventListener('click',
        () => sortBy(column, header.getAttribute('aria-sort') === 'ascending'));
  });

  fromFragment();
});
)js";

// The order is a contract with volume() and noDisk(), which each write twelve cells in this order,
// and with the script, which sorts by position. In the page's fragment the columns count from 1
// and a minus sign means descending: sort=-2 sorts by Path from the end.
constexpr std::string_view kColumns[] = {"#",     "Path",     "Container", "Partition",
                                         "FAT",   "Label",    "Serial",    "Outcome",
                                         "Build", "Findings", "Matches",   "Screen"};

// The text is escaped but the attributes go in as they are, so they must be ready markup and start
// with the space that parts them from the tag name.
std::string cell(const std::string& text, const std::string& attributes = "") {
  return "<td" + attributes + ">" + htmlText(text) + "</td>";
}

// A list of lines for the panel, under its heading; nothing when empty.
std::string listing(const std::string& heading, const std::vector<std::string>& lines) {
  if (lines.empty()) {
    return "";
  }
  // The heading is written as markup and only the lines are escaped. The callers pass fixed
  // headings; one taken from a report would need htmlText.
  std::string html = "<h3>" + heading + "</h3><ul>";
  for (const std::string& line : lines) {
    html += "<li>" + htmlText(line) + "</li>";
  }
  return html + "</ul>";
}

// Makes one row per system file under seven headings. Names and dates come from the volume, so
// they go through cell() and cannot break the markup.
std::string filesTable(const VolumeReport& report) {
  std::string html =
      "<table><tr><th>File</th><th>Name</th><th>Size</th><th>Date</th><th>Time</th>"
      "<th>Attributes</th><th>SHA-256</th></tr>";
  for (const SystemFile& file : report.files) {
    html += "<tr>" + cell(file.role);
    // The role's cell and one cell six columns wide fill the seven columns. The row is closed here
    // because the continue skips the ending below.
    if (!file.found) {
      html += "<td colspan=\"6\">not found</td></tr>";
      continue;
    }
    // An empty hash means the contents could not be read, and the reason takes its place in the
    // column.
    html += cell(file.name) + cell(std::to_string(file.size)) + cell(file.date) + cell(file.time) +
            cell(file.attributes) +
            cell(file.sha256.empty() ? "cannot be read: " + file.unreadable : file.sha256) +
            "</tr>";
  }
  return html + "</table>";
}

// What the panel shows of a volume: what it is, its files and build, every
// finding and note, and its screen.
std::string panelContent(const VolumeReport& report) {
  // Each optional part brings its own leading comma, so a missing label or serial leaves no stray
  // one behind. The container is always written and needs none.
  std::string html = "<h2>" + htmlText(report.path) + "</h2><p>" + htmlText(report.container) +
                     (report.partition ? ", partition " + std::to_string(*report.partition) : "") +
                     (report.fatType.empty() ? "" : ", " + htmlText(report.fatType)) +
                     (report.oemName.empty() ? "" : ", OEM name " + htmlText(report.oemName)) +
                     (report.label.empty() ? "" : ", label " + htmlText(report.label)) +
                     (report.serial.empty() ? "" : ", serial " + htmlText(report.serial)) +
                     "</p><p>Outcome: <b>" + std::string(outcomeName(report.outcome)) +
                     "</b>. Build: " + htmlText(buildLabel(report)) + ".</p>";
  html += filesTable(report);
  html += listing("What differs from the build", report.build.differences);
  // One vector serves three lists in turn and has to be cleared between them, or the findings
  // would appear again under Matches. The lines are joined as plain text here and escaped once, in
  // listing().
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    lines.push_back(finding.kind + " in " + finding.object + ": " + finding.text);
  }
  html += listing("Findings", lines);
  lines.clear();
  for (const SignatureMatch& match : report.matches) {
    lines.push_back(match.source + " " + match.name + " in " + match.object);
  }
  html += listing("Matches", lines);
  lines.clear();
  for (const BaselineItem& item : report.baseline) {
    // The detail is put in brackets only when there is one: a detail of "sha256" adds " (sha256)",
    // an empty one nothing.
    lines.push_back(item.item + ": " + std::string(baselineStateName(item.state)) +
                    (item.detail.empty() ? "" : " (" + item.detail + ")"));
  }
  html += listing("Baseline", lines);
  html += listing("Notes", report.notes);
  // An empty screen stands for a check that did not run. htmlScreen returns finished markup with
  // its glyphs already escaped, so it must not pass through htmlText again.
  html += report.screen.empty() ? std::string("<p>No check ran.</p>")
                                : "<pre class=\"screen\">" + htmlScreen(report.screen) + "</pre>";
  return html;
}

// Gives the volume's finding kinds once each, sorted and parted by spaces: boot-copy,
// bad-clusters, boot-copy becomes "bad-clusters boot-copy". The script splits data-findings at the
// spaces to fill and apply its filter, so a kind must not contain one.
std::string joinedKinds(const VolumeReport& report) {
  std::set<std::string> kinds;
  for (const Finding& finding : report.findings) {
    kinds.insert(finding.kind);
  }
  std::string text;
  for (const std::string& kind : kinds) {
    text += (text.empty() ? "" : " ") + kind;
  }
  return text;
}

}  // namespace

// Draws a text screen as markup for a pre element. Each cell holds the character in its low byte
// and the colour attribute in its high byte. Neighbouring cells of one attribute are gathered into
// a single span, which keeps the page much smaller than a span for each cell.
std::string htmlScreen(const std::vector<std::uint16_t>& screen) {
  constexpr std::size_t kColumnsPerRow = 80;
  std::string html;
  // Only full rows are drawn: 2000 cells give 25 rows, 2010 cells give 25 as well, and fewer than
  // 80 give none.
  for (std::size_t start = 0; start + kColumnsPerRow <= screen.size(); start += kColumnsPerRow) {
    std::size_t end = start + kColumnsPerRow;
    // Blanks in the normal attribute at the end of a row are not drawn.
    while (end > start && screen[end - 1] >> 8 == 0x07 &&
           platform::cp437IsBlank(static_cast<std::uint8_t>(screen[end - 1]))) {
      // Stops at the first cell from the right that shows something. A blank on a coloured
      // background stays, since its colour is visible, and a row of plain blanks shrinks to
      // nothing.
      --end;
    }
    // The loop has no step of its own: the inner loop moves run on. It takes at least one cell
    // each time, because the attribute was read from that very cell, so the outer loop ends.
    for (std::size_t run = start; run < end;) {
      const unsigned attribute = screen[run] >> 8;
      std::string glyphs;
      for (; run < end && screen[run] >> 8 == attribute; ++run) {
        platform::appendCp437(glyphs, static_cast<std::uint8_t>(screen[run]));
      }
      // Light grey on black is what the style gives .screen itself, so this run needs no span.
      if (attribute == 0x07) {
        html += htmlText(glyphs);
        continue;
      }
      // The low four bits choose the text colour, the next three the background and the top bit
      // the blink. For 0x9E that is 14, 1 and set, so the classes are "f14 b1 blink". Backgrounds
      // stop at b7 because the eighth bit is taken by the blink.
      html += "<span class=\"f" + std::to_string(attribute & 0x0Fu) + " b" +
              std::to_string((attribute >> 4) & 0x07u) + ((attribute & 0x80u) ? " blink" : "") +
              "\">" + htmlText(glyphs) + "</span>";
    }
    // Written for an empty row too, or the rows below it would move up.
    html += "\n";
  }
  return html;
}

// Writes everything up to the open table body, so the object must be made before any result
// arrives. volume() and noDisk() then add rows in the order they are called, and the page is whole
// only after finish().
HtmlOutput::HtmlOutput(std::ostream& out) : out_(out) {
  out_ << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<title>kelmora-audit report</title>\n<style>"
       << kStyle << "</style>\n<script>" << kScript
       << "</script>\n</head>\n<body>\n<h1>kelmora-audit report</h1>\n"
          "<dialog id=\"panel\"><button type=\"button\" id=\"panel-close\">Close</button>"
          "<div id=\"panel-body\"></div></dialog>\n"
          "<div id=\"filters\"><label>Outcome <select id=\"outcome-filter\">"
          "<option value=\"\">any</option>";
  // An option without a value attribute uses its text as the value, and the script compares that
  // with a row's data-outcome. The names must therefore be spelled as outcomeName gives them, with
  // no-disk as noDisk() writes it.
  for (std::string_view name :
       {"all-clear", "warning", "danger", "no-system-files", "not-checked", "error", "no-disk"}) {
    out_ << "<option>" << name << "</option>";
  }
  // Only "any" is offered at first: the kinds are not known until the rows are written, so the
  // script collects them from data-findings when the page loads.
  out_ << "</select></label> <label>Finding <select id=\"finding-filter\">"
          "<option value=\"\">any</option></select></label> <span id=\"shown\"></span></div>\n"
          "<table id=\"volumes\"><thead><tr>";
  for (std::string_view column : kColumns) {
    out_ << "<th>" << column << "</th>";
  }
  // Flushed before any worker is forked, so no copy of it waits in a child.
  out_ << "</tr></thead>\n<tbody>\n";
  out_.flush();
}

void HtmlOutput::volume(const VolumeReport& report) {
  // The counter is shared with noDisk(), so the numbers run through both sorts of row and each id
  // is unique. A fragment of volume=3 opens the panel of row v3.
  const std::string number = std::to_string(++rows_);
  const std::string outcome(outcomeName(report.outcome));
  const std::string kinds = joinedKinds(report);
  // Unlike the kinds, the match names keep the report's order and their duplicates.
  std::string matches;
  for (const SignatureMatch& match : report.matches) {
    matches += (matches.empty() ? "" : ", ") + match.name;
  }
  // The panel's content waits in a template, which a browser does not show. The script copies it
  // into the dialog when the button is pressed, so the row's button and template must stay
  // together. A missing partition gives an empty cell, which a numeric sort takes as 0.
  out_ << "<tr id=\"v" << number << "\" class=\"volume outcome-" << outcome << "\" data-outcome=\""
       << outcome << "\" data-findings=\"" << htmlText(kinds) << "\">"
       << cell(number, " data-sort=\"" + number + "\"") << cell(report.path)
       << cell(report.container) << cell(report.partition ? std::to_string(*report.partition) : "")
       << cell(report.fatType) << cell(report.label) << cell(report.serial)
       << cell(outcome, " class=\"outcome\"") << cell(buildLabel(report)) << cell(kinds)
       << cell(matches) << "<td><button type=\"button\" class=\"open\">Screen</button><template>"
       << panelContent(report) << "</template></td></tr>\n";
  // Flushing after each row leaves the finished rows in the output if the run ends early, and
  // leaves no unwritten text for a process forked later to inherit.
  out_.flush();
}

// Writes a row of the same twelve cells, so sorting and filtering treat it like a volume's. The
// five cells from Container to Serial stay empty, the reason stands under Build, and Findings and
// Matches are empty too. The empty data-findings hides the row as soon as a finding is chosen in
// the filter.
void HtmlOutput::noDisk(const NoDisk& noDisk) {
  const std::string number = std::to_string(++rows_);
  out_ << "<tr id=\"v" << number
       << "\" class=\"no-disk outcome-no-disk\" data-outcome=\"no-disk\" data-findings=\"\">"
       << cell(number, " data-sort=\"" + number + "\"") << cell(noDisk.path)
       << "<td></td><td></td><td></td><td></td><td></td>" << cell("no-disk", " class=\"outcome\"")
       << cell(noDisk.reason) << "<td></td><td></td>"
       << "<td><button type=\"button\" class=\"open\">Details</button><template><h2>"
       << htmlText(noDisk.path) << "</h2><p>Holds no disk: " << htmlText(noDisk.reason)
       << "</p></template></td></tr>\n";
  out_.flush();
}

// Closes the table that the constructor opened, so it comes last and once; a row written
// afterwards would land outside the table. The totals are known only now, which is why the section
// stands below the rows and the script moves it above the filters. The pre element keeps the
// columns of the text aligned.
void HtmlOutput::finish(const CollectionSummary& summary) {
  out_ << "</tbody></table>\n<section id=\"summary\"><h2>Summary</h2><pre>"
       << htmlText(summary.text()) << "</pre></section>\n</body>\n</html>\n";
  out_.flush();
}

}  // namespace kelmora::audit
