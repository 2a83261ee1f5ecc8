#include "tools/demo/DemoReport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

namespace quorin::demo {

namespace {

struct Style {
  bool on;
  std::string operator()(const char* code, const std::string& text) const {
    return on ? std::string("\033[") + code + "m" + text + "\033[0m" : text;
  }
};

const char* colourOf(const DemoEvent& e) {
  if (!e.ok) return "31";                                             // red
  if (e.type == "break-start" || e.type == "break-end") return "35";  // magenta
  if (e.type == "advert-start" || e.type == "advert-end") return "36";
  if (e.type == "beacon-sent" || e.type == "beacon-received") return "32";
  if (e.type == "session") return "1";
  if (e.type == "stall" || e.type == "continue") return "33";
  return "2";  // dim
}

std::string fixed(double value, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
  return out.empty() ? "-" : out;
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string shortened(const std::string& url, std::size_t width) {
  if (url.size() <= width || width < 8) return url;
  const std::size_t head = (width - 3) * 2 / 3;
  const std::size_t tail = width - 3 - head;
  return url.substr(0, head) + "..." + url.substr(url.size() - tail);
}

void writeText(std::ostream& out, const ScenarioResult& r, bool colour) {
  const Style style{colour};
  out << style("1", "== " + r.scenario + " (" + r.kind + ")") << "\n";
  for (const auto& e : r.events) {
    std::string detail = e.name;
    if (!e.advert.empty()) detail += (detail.empty() ? "" : " ") + std::string("ad=") + e.advert;
    if (!e.advertId.empty() && e.advertId != e.advert) detail += " (" + e.advertId + ")";
    if (e.status) detail += " " + std::to_string(e.status);
    if (e.type == "beacon-sent") detail += e.ok ? " ok" : " FAILED";
    if (e.type == "beacon-received" && e.status == 0) detail += " dropped";
    if (!e.url.empty()) detail += "  " + shortened(e.url);
    out << padded(fixed(e.time, 3) + "s", 10) << " " << style(colourOf(e), padded(e.type, 16))
        << " " << detail << "\n";
  }
  if (!r.judged) {
    out << "stopped at " << fixed(r.endTime, 1) << "s of stream time (nothing judged)\n\n";
    return;
  }
  out << "\n"
      << padded("advert", 10) << padded("start", 9) << padded("end", 9) << padded("expected", 10)
      << padded("recv", 6) << "verdict\n";
  for (const auto& a : r.adverts) {
    std::string verdict =
        a.passed() ? style("32", "ok") : style("31", "MISSING " + joined(a.missing));
    if (!a.extra.empty()) verdict += " " + style("31", "EXTRA " + joined(a.extra));
    out << padded(a.advert, 10) << padded(a.start < 0 ? "-" : fixed(a.start, 1), 9)
        << padded(a.end < 0 ? "-" : fixed(a.end, 1), 9)
        << padded(std::to_string(a.expected.size()), 10)
        << padded(std::to_string(a.received.size()), 6) << verdict << "\n";
  }
  const std::string line = r.scenario + ": " + std::to_string(r.receivedCount()) + " of " +
                           std::to_string(r.expectedCount()) + " expected beacons received, " +
                           (r.passed() ? "every expected beacon arrived exactly once"
                                       : "some beacons are missing or repeated");
  out << style(r.passed() ? "32;1" : "31;1", (r.passed() ? "PASS " : "FAIL ") + line) << "\n\n";
}

namespace {

// What the judged scenarios add up to; scenarios played without a verdict do not count.
struct Totals {
  std::size_t expected = 0, received = 0, passed = 0, judged = 0;
};

Totals totalsOf(const std::vector<ScenarioResult>& results) {
  Totals t;
  for (const auto& r : results) {
    if (!r.judged) continue;
    ++t.judged;
    t.expected += r.expectedCount();
    t.received += r.receivedCount();
    t.passed += r.passed() ? 1 : 0;
  }
  return t;
}

}  // namespace

void writeTextTotals(std::ostream& out, const std::vector<ScenarioResult>& results, bool colour) {
  const auto [expected, received, passed, judged] = totalsOf(results);
  if (judged == 0) return;
  const Style style{colour};
  const bool all = passed == judged;
  out << style(all ? "32;1" : "31;1", std::string("Totals: ") + std::to_string(passed) + " of " +
                                          std::to_string(judged) + " scenarios passed, " +
                                          std::to_string(received) + " of " +
                                          std::to_string(expected) + " expected beacons received")
      << "\n";
}

void writeJson(std::ostream& out, const ScenarioResult& r) {
  for (const auto& e : r.events) {
    nlohmann::json j = {
        {"scenario", r.scenario}, {"type", e.type}, {"time", e.time}, {"clock", e.clock}};
    if (!e.name.empty()) j["name"] = e.name;
    if (!e.advert.empty()) j["advert"] = e.advert;
    if (!e.advertId.empty()) j["advertId"] = e.advertId;
    if (!e.url.empty()) j["url"] = e.url;
    if (e.type == "beacon-received" || e.type == "poll") j["status"] = e.status;
    if (e.type == "beacon-sent" || e.type == "beacon-received" || e.type == "poll") j["ok"] = e.ok;
    out << j.dump() << "\n";
  }
  if (!r.judged) return;
  for (const auto& a : r.adverts) {
    nlohmann::json j = {{"scenario", r.scenario}, {"type", "advert"},       {"advert", a.advert},
                        {"expected", a.expected}, {"received", a.received}, {"missing", a.missing},
                        {"extra", a.extra},       {"passed", a.passed()}};
    if (a.start >= 0) j["start"] = a.start;
    if (a.end >= 0) j["end"] = a.end;
    out << j.dump() << "\n";
  }
  out << nlohmann::json{{"scenario", r.scenario},
                        {"type", "verdict"},
                        {"kind", r.kind},
                        {"passed", r.passed()},
                        {"expected", r.expectedCount()},
                        {"received", r.receivedCount()}}
             .dump()
      << "\n";
}

void writeJsonTotals(std::ostream& out, const std::vector<ScenarioResult>& results) {
  const auto [expected, received, passed, judged] = totalsOf(results);
  if (judged == 0) return;
  out << nlohmann::json{{"type", "totals"},
                        {"scenarios", judged},
                        {"passed", passed},
                        {"expected", expected},
                        {"received", received}}
             .dump()
      << "\n";
}

void writeSvg(std::ostream& out, const std::vector<ScenarioResult>& results) {
  const double width = 1000.0, left = 150.0, laneHeight = 90.0, top = 30.0;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width + left + 20 << "\" height=\""
      << top + laneHeight * results.size() + 40
      << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
      << "<text x=\"10\" y=\"18\" font-size=\"13\">Stream time: content (grey), ad breaks (violet), adverts "
         "(blue), beacons sent (green, above) and arrived (black, below)</text>\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    double span = std::max(1.0, r.endTime);
    for (const auto& e : r.events) span = std::max(span, e.time);
    const double scale = width / span;
    const double y = top + laneHeight * i;
    auto x = [&](double t) { return fixed(left + t * scale, 1); };
    out << "<g class=\"scenario\">\n<text x=\"10\" y=\"" << y + 40 << "\">"
        << xmlEscaped(r.scenario) << "</text>\n"
        << "<line class=\"content\" x1=\"" << x(0) << "\" y1=\"" << y + 36 << "\" x2=\"" << x(span)
        << "\" y2=\"" << y + 36 << "\" stroke=\"#bbb\" stroke-width=\"14\"/>\n";
    double breakStart = -1.0;
    for (const auto& e : r.events) {
      if (e.type == "break-start") breakStart = e.time;
      if (e.type == "break-end" && breakStart >= 0) {
        out << "<line class=\"break\" x1=\"" << x(breakStart) << "\" y1=\"" << y + 36 << "\" x2=\""
            << x(e.time) << "\" y2=\"" << y + 36 << "\" stroke=\"#a6c\" stroke-width=\"22\"/>\n";
        breakStart = -1.0;
      }
    }
    for (const auto& a : r.adverts) {
      if (a.start < 0) continue;
      const double end = a.end < 0 ? span : a.end;
      out << "<rect class=\"advert\" x=\"" << x(a.start) << "\" y=\"" << y + 29 << "\" width=\""
          << fixed(std::max(1.0, (end - a.start) * scale), 1) << "\" height=\"14\" fill=\""
          << (a.passed() ? "#48c" : "#d33") << "\"><title>" << xmlEscaped(a.advert)
          << "</title></rect>\n";
    }
    for (const auto& e : r.events) {
      const bool sent = e.type == "beacon-sent";
      if (!sent && e.type != "beacon-received") continue;
      const double y1 = sent ? y + 14 : y + 46;
      out << "<line class=\"" << (sent ? "sent" : "arrived") << "\" x1=\"" << x(e.time)
          << "\" y1=\"" << y1 << "\" x2=\"" << x(e.time) << "\" y2=\"" << y1 + 12 << "\" stroke=\""
          << (!e.ok  ? "#d33"
              : sent ? "#2a2"
                     : "#000")
          << "\"><title>" << xmlEscaped(e.name) << "</title></line>\n";
    }
    out << "<text x=\"" << x(span) << "\" y=\"" << y + 72 << "\" text-anchor=\"end\">"
        << fixed(span, 0) << " s</text>\n</g>\n";
  }
  out << "</svg>\n";
}

}  // namespace quorin::demo
