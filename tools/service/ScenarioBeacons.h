// The advert beacons a scenario's documents ask for, and those a service received, keyed by
// advert id. Shared by the demo's verdict and the end-to-end tests so both judge alike.
// Plain functions, no state: safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/service/RequestRecord.h"

namespace quorin::service {

// The beacon events every linear advert is judged on, in the order they fire.
const std::vector<std::string>& advertBeaconEvents();

// For each advert id, the advertBeaconEvents() beacons the scenario's documents (every .xml
// under `directory`) name, in document order.
std::map<std::string, std::vector<std::string>> expectedBeacons(
    const std::filesystem::path& directory);

// The advertBeaconEvents() name of a beacon request ("/beacon/start", "/beacon/tracking/start"),
// or empty when it is not one of them.
std::string advertBeaconEvent(const RequestRecord& request);

// For each advert id, the advertBeaconEvents() beacons among `requests`, each with its
// arrival time, in arrival order.
std::map<std::string, std::vector<std::pair<std::string, double>>> receivedBeacons(
    const std::vector<RequestRecord>& requests);

}  // namespace quorin::service
