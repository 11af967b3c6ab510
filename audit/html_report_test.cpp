// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the HTML page: the screen's cells as spans, then the page loaded
// in headless Chromium: no console message, no resource from outside, every
// row shown, the summary first, filters and sorting from the fragment, and
// a danger volume's panel with its blinking line.
#include "audit/html_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "audit/report_json.h"
#include "testing/audit_reports.h"
#include "testing/headless_chromium.h"
#include "testing/temp_tree.h"

namespace kelmora::audit {
namespace {

const std::string kBlinkingDangerLine =
    "<span class=\"f7 b0 blink\">" + testing::kDangerLine + " </span>";

TEST(HtmlReport, TheScreenDrawsEachAttributesRunAsTheTerminalDoes) {
  std::string html = htmlScreen(testing::tamperedVolume("t.img").screen);
  std::vector<std::string> rows = testing::splitLines(html);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], testing::titleBoxRows()[1]);
  EXPECT_EQ(rows[8],
            "Found: COMMAND.COM, 25100 bytes, 05/01/88<span class=\"f7 b0 blink\">WARNING: </span>"
            "<span class=\"f0 b7\"> DATESTAMP HAS BEEN CHANGED. </span>");
  EXPECT_EQ(rows[12], "<span class=\"f0 b7\">" + testing::kTakeTwoLine + " </span>");
  EXPECT_EQ(rows[20], kBlinkingDangerLine);
  EXPECT_EQ(rows[24], "");
  // Markup in a cell is text, never a tag.
  std::vector<std::uint16_t> screen = testing::screenOf({"<b>&"});
  EXPECT_EQ(testing::splitLines(htmlScreen(screen))[0], "&lt;b&gt;&amp;");
}

// A shelf of volumes in the sweep's order: the row numbers' outcomes.
struct Shelf {
  testing::TempTree tree;
  std::string page;
  std::vector<std::string> outcomes;

  Shelf() {
    std::ofstream out(tree.path("report.html"));
    HtmlOutput html(out);
    CollectionSummary summary;
    VolumeReport evil = testing::genuineVolume("shelf/<script>alert(1)</script>.img");
    evil.label = "\"><img src=x onerror=alert(1)>";
    std::vector<VolumeReport> volumes = {
        testing::genuineVolume("shelf/a.img"),
        testing::tamperedVolume("shelf/b.img"),
        evil,
        testing::dataVolume("shelf/d.img"),
        testing::tamperedVolume("shelf/e.img"),
        testing::genuineVolume("shelf/f.img"),
    };
    for (const VolumeReport& volume : volumes) {
      html.volume(volume);
      summary.add(volume);
      outcomes.push_back(std::string(outcomeName(volume.outcome)));
    }
    NoDisk none = testing::unreadableFile("shelf/readme.txt");
    html.noDisk(none);
    summary.add(none);
    outcomes.push_back("no-disk");
    html.finish(summary);
    out.close();
    page = tree.path("report.html");
  }
};

using testing::pageRows;
using Row = testing::PageRow;

testing::BrowserDump loaded(const Shelf& shelf, const std::string& fragment) {
  testing::BrowserDump dump = testing::dumpDom(shelf.page, fragment);
  EXPECT_EQ(dump.status, 0) << dump.log;
  EXPECT_EQ(dump.console, std::vector<std::string>()) << "#" << fragment;
  return dump;
}

TEST(HtmlReport, ThePageShowsEveryRowWithTheSummaryFirst) {
  Shelf shelf;
  testing::BrowserDump dump = loaded(shelf, "");
  std::vector<Row> rows = pageRows(dump.dom);
  ASSERT_EQ(rows.size(), shelf.outcomes.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    EXPECT_EQ(rows[index].id, "v" + std::to_string(index + 1));
    EXPECT_EQ(rows[index].outcome, shelf.outcomes[index]);
    EXPECT_FALSE(rows[index].hidden) << rows[index].id;
  }
  EXPECT_LT(dump.dom.find("<section id=\"summary\">"), dump.dom.find("<table id=\"volumes\">"));
  EXPECT_NE(dump.dom.find("Summary: 6 volumes, 1 file holding no disk"), std::string::npos);
  EXPECT_NE(dump.dom.find("<span id=\"shown\">7 of 7 shown</span>"), std::string::npos);
  // The finding filter offers the kinds that occur.
  EXPECT_NE(dump.dom.find("<option value=\"boot-copy\">boot-copy</option>"), std::string::npos);
  // Nothing from outside the file, and the names from disks stay text.
  for (const char* outside : {"http:", "https:", "<link", "src=\"", "@import", "url("}) {
    EXPECT_EQ(dump.dom.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(dump.dom.find("<script>alert"), std::string::npos);
  EXPECT_EQ(dump.dom.find("<img"), std::string::npos);
}

TEST(HtmlReport, TheFragmentFiltersAndSortsOnLoad) {
  Shelf shelf;
  struct Case {
    const char* fragment;
    std::vector<std::string> shown;  // row ids, in the document's order
  };
  const std::vector<Case> cases = {
      {"outcome=danger", {"v2", "v5"}},
      {"outcome=no-disk", {"v7"}},
      {"finding=boot-copy", {"v4"}},
      {"outcome=danger&finding=boot-copy", {}},
      {"outcome=error", {}},
      {"sort=-1", {"v7", "v6", "v5", "v4", "v3", "v2", "v1"}},
      {"sort=8&outcome=all-clear", {"v1", "v3", "v6"}},
  };
  for (const Case& test : cases) {
    std::vector<std::string> shown;
    for (const Row& row : pageRows(loaded(shelf, test.fragment).dom)) {
      if (!row.hidden) {
        shown.push_back(row.id);
      }
    }
    EXPECT_EQ(shown, test.shown) << "#" << test.fragment;
  }
  // Sorted by outcome: all-clear first, then danger, then no-disk, then
  // no-system-files; the sweep's order within each.
  std::vector<std::string> order;
  for (const Row& row : pageRows(loaded(shelf, "sort=8").dom)) {
    order.push_back(row.id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"v1", "v3", "v6", "v2", "v5", "v7", "v4"}));
}

TEST(HtmlReport, ADangerVolumesPanelShowsItsScreenWithTheBlinkingLine) {
  Shelf shelf;
  testing::BrowserDump dump = loaded(shelf, "outcome=danger&volume=5");
  std::size_t panel = dump.dom.find("<dialog id=\"panel\" open=\"\">");
  ASSERT_NE(panel, std::string::npos) << "the panel is open";
  std::string content = dump.dom.substr(panel, dump.dom.find("</dialog>", panel) - panel);
  EXPECT_NE(content.find("<h2>shelf/e.img</h2>"), std::string::npos);
  EXPECT_NE(content.find("<pre class=\"screen\">"), std::string::npos);
  EXPECT_NE(content.find(kBlinkingDangerLine), std::string::npos);
  // The blink style makes the glyphs vanish half the time.
  EXPECT_NE(dump.dom.find(".blink { animation: blink 1s step-end infinite; }"), std::string::npos);
  EXPECT_NE(dump.dom.find("@keyframes blink { 50% { color: transparent; } }"), std::string::npos);
}

}  // namespace
}  // namespace kelmora::audit
