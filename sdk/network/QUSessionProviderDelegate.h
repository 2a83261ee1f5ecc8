// What the session loads and the ad-server polls report to, and the two questions they ask:
// adopted by the session manager. The provider and its operations call nothing else of it.
//
// Threads: the success and failure operations (the requesting... and polling... ones) run on
// the main thread; vastPayloadReceived and timelineUpdateReceived run on the HTTP client's
// delivery thread that read the answer, before the success of the same exchange; the two
// questions are asked on the operation queue's threads and on delivery threads, so they must
// answer from state that does not change while the delegate is in use. No operation of the
// network layer holds a lock while it calls the delegate.
//
// Lifetime: a load holds its delegate until the load has reported; a poll holds it weakly
// and reports to nobody once it is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace quorin {

class QUSessionProviderDelegate {
 public:
  virtual ~QUSessionProviderDelegate() = default;

  // The live session has its service node and session identifier.
  virtual void requestingLiveSessionDidParseData() = 0;
  virtual void requestingLiveSessionDidFailWithError(const platform::Error& error) = 0;
  // The on-demand or start-over session holds its timeline (and, start-over, its service
  // session).
  virtual void requestingNonLinearSessionDidParseData() = 0;
  virtual void requestingNonLinearSessionDidFailWithError(const platform::Error& error) = 0;
  // A poll succeeded; the argument is the "Retry-After" interval in seconds.
  virtual void pollingForVASTResponseDidParseData(std::int64_t seconds) = 0;
  // Absent when the service answered with a status outside 200-299.
  virtual void pollingForVASTResponseDidFailWithError(
      const std::optional<platform::Error>& error) = 0;
  virtual void pollingForVMAPResponseDidParseData(std::int64_t seconds) = 0;
  virtual void pollingForVMAPResponseDidFailWithError(
      const std::optional<platform::Error>& error) = 0;
  // The text of a VAST document a live poll has read into the session.
  virtual void vastPayloadReceived(const std::string& payload) = 0;
  // The text of a VMAP document a load or a start-over poll has read into the session.
  virtual void timelineUpdateReceived(const std::string& payload) = 0;
  // Patterns of tracking URLs the VAST reader of a live poll drops; absent drops none.
  virtual std::optional<std::vector<std::string>> vastUrlIgnoreList() const = 0;
  // Seconds a whole load or poll exchange may take.
  virtual std::int64_t requestTimeout() const = 0;
};

}  // namespace quorin
