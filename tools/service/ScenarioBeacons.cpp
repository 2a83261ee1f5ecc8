/*
 * Builds two maps keyed by advert id, one from the text of a scenario's XML documents and one from
 * recorded requests, so that a caller can compare the beacons asked for with those that came. Both
 * sides filter through the same event list, which drops other beacon names. Repeated beacons are
 * kept as repeated entries.
 */
#include "tools/service/ScenarioBeacons.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

namespace quorin::service {

const std::vector<std::string>& advertBeaconEvents() {
  static const std::vector<std::string> events = {"impression", "start",         "firstQuartile",
                                                  "midpoint",   "thirdQuartile", "complete"};
  return events;
}

namespace {
bool isAdvertBeaconEvent(const std::string& event) {
  const auto& events = advertBeaconEvents();
  return std::find(events.begin(), events.end(), event) != events.end();
}
}  // namespace

std::map<std::string, std::vector<std::string>> expectedBeacons(
    const std::filesystem::path& directory) {
  std::map<std::string, std::vector<std::string>> out;
  // Group 1 is the event and group 2 the advert id; "tracking/" is optional and not captured. For
  // example, {{BASE_URL}}/beacon/tracking/start?ad=A1 gives "start" and "A1".
  const std::regex beacon(
      R"(\{\{BASE_URL\}\}/beacon/(?:tracking/)?([A-Za-z]+)\?ad=([A-Za-z0-9]+))");
  std::vector<std::filesystem::path> documents;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".xml") documents.push_back(it->path());
  }
  // Directory iteration order is unspecified; sorting by path makes the event order repeatable.
  std::sort(documents.begin(), documents.end());
  for (const auto& path : documents) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), beacon), end; it != end; ++it) {
      const std::string event = (*it)[1];
      if (isAdvertBeaconEvent(event)) out[(*it)[2]].push_back(event);
    }
  }
  return out;
}

std::string advertBeaconEvent(const RequestRecord& request) {
  if (request.route != ServiceRoute::Beacon) return {};
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is tested.
  std::string event = request.path.substr(request.path.rfind('/') + 1);
  return isAdvertBeaconEvent(event) ? event : std::string();
}

std::map<std::string, std::vector<std::pair<std::string, double>>> receivedBeacons(
    const std::vector<RequestRecord>& requests) {
  std::map<std::string, std::vector<std::pair<std::string, double>>> out;
  for (const auto& r : requests) {
    const std::string event = advertBeaconEvent(r);
    if (!event.empty()) out[r.queryValue("ad")].emplace_back(event, r.time);
  }
  return out;
}

}  // namespace quorin::service
