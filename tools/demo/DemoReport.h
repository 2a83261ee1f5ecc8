// Writes a demo run for people (event lines, per-advert table, verdict, totals), for tools
// (JSON lines) and as a picture (SVG timeline). Stateless functions of the results.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/demo/DemoEvent.h"

namespace quorin::demo {

// `colour`: ANSI colours, for a terminal.
void writeText(std::ostream& out, const ScenarioResult& result, bool colour);
void writeTextTotals(std::ostream& out, const std::vector<ScenarioResult>& results, bool colour);

// One JSON object per line: every event, then one "advert" line per advert and one "verdict"
// line per scenario; writeJsonTotals adds the closing "totals" line.
void writeJson(std::ostream& out, const ScenarioResult& result);
void writeJsonTotals(std::ostream& out, const std::vector<ScenarioResult>& results);

// A self-contained SVG (no scripts): one lane per scenario with its content, ad breaks,
// one rectangle per advert, and a mark for each beacon where it was sent and where it arrived.
void writeSvg(std::ostream& out, const std::vector<ScenarioResult>& results);

// A long URL cut in its middle, keeping the path's start and the query's end.
std::string shortened(const std::string& url, std::size_t width = 96);

}  // namespace quorin::demo
