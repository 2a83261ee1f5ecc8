// The tracking beacons that the non-linear session tests expect: a loopback server that
// answers every advert's report paths and hands the requests that arrived back in portions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/loopback/LoopbackServer.h"

namespace quorin::testing {

class NonLinearBeaconLog {
 public:
  // Reports of an advert "A" reach "<base>/A/<event>".
  std::string base() const { return server_.baseUrl(); }

  // Waits (bounded) for `count` more requests and answers their paths without the leading
  // "/", sorted: reports go out concurrently, so their order of arrival means nothing.
  std::vector<std::string> takePaths(std::size_t count);
  // As takePaths, with the query ("A/start?ph=00:00:00.000").
  std::vector<std::string> takeTargets(std::size_t count);
  // Every request not taken yet, once a last probe request sent after them has arrived.
  std::vector<std::string> drainPaths();
  std::optional<std::string> lastUserAgent() const;

 private:
  std::vector<tools::LoopbackRequest> take(std::size_t count);

  tools::LoopbackServer server_;
  std::size_t taken_ = 0;
};

}  // namespace quorin::testing
