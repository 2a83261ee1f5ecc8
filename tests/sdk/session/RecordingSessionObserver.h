// A session manager observer for tests: it owns the manager it receives, as an application
// would, and writes each report as one line ("initialised 1 failover=0 <streamSource>",
// "failed <code> <description>", "failed <absent>"). Reports run on the main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "sdk/session/QNSessionManager.h"
#include "sdk/session/QNSessionManagerObserver.h"

namespace quorin::testing {

class RecordingSessionObserver : public QNSessionManagerObserver {
 public:
  void sessionDidInitialise(const std::shared_ptr<QNSessionManager>& manager,
                            const std::shared_ptr<QNStream>& stream) override {
    this->manager = manager;
    this->stream = stream;
    const auto source = stream ? stream->streamSource() : std::nullopt;
    lines.push_back("initialised " + std::to_string(manager->initialisationState()) +
                    " failover=" + std::to_string(stream && stream->isFailover()) + " " +
                    (source ? source->absoluteString() : "<absent>"));
  }
  void operationDidFailWithError(const std::optional<platform::Error>& error) override {
    if (error) errors.push_back(*error);
    lines.push_back(error ? "failed " + std::to_string(error->code) + " " +
                                error->localizedDescription()
                          : "failed <absent>");
  }
  double playheadPosition() override { return playhead; }

  std::shared_ptr<QNSessionManager> manager;
  std::shared_ptr<QNStream> stream;
  std::vector<std::string> lines;
  std::vector<platform::Error> errors;
  double playhead = 0.0;
};

}  // namespace quorin::testing
