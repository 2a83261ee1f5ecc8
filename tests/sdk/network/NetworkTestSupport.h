// Helpers of the network operation tests: a provider delegate that records each call with the
// kind of thread it ran on, and the embedded ad-insertion service on a shipped scenario.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/DeliveryQueue.h"
#include "platform/Error.h"
#include "platform/MainLoop.h"
#include "sdk/network/QUSessionProviderDelegate.h"
#include "sdk/session/QUError.h"
#include "tests/support/Awaited.h"
#include "tools/loopback/LoopbackServer.h"
#include "tools/service/AdInsertionService.h"

namespace quorin::testing {

// "@main", "@delivery" or "@other": where a callback ran.
inline std::string threadTag() {
  if (platform::MainLoop::isMainThread()) return "@main";
  if (platform::DeliveryQueue::isDeliveryThread()) return "@delivery";
  return "@other";
}

// An SDK error as "<code> <description>"; any other error as "<domain> <code>" (transport
// errors carry curl's wording, which tests do not pin); "none" when absent.
inline std::string describe(const std::optional<platform::Error>& error) {
  if (!error) return "none";
  if (error->domain == QUError::kErrorDomain)
    return std::to_string(error->code) + " " + error->localizedDescription();
  return error->domain + " " + std::to_string(error->code);
}

inline std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(QUORIN_FIXTURES_DIR) + "/network/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "no fixture " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records every call as one line: the operation's name, its argument and where it ran.
// Payload texts are kept apart (payloads()); their lines carry only the name and thread.
class RecordingProviderDelegate : public QUSessionProviderDelegate {
 public:
  // Runs inside each call, after it was recorded, with the operation's name.
  std::function<void(const std::string&)> onCall;
  std::int64_t timeout = 15;
  std::optional<std::vector<std::string>> ignoreList;

  void requestingLiveSessionDidParseData() override { record("requestingLiveSessionDidParseData"); }
  void requestingLiveSessionDidFailWithError(const platform::Error& error) override {
    record("requestingLiveSessionDidFailWithError", describe(error));
  }
  void requestingNonLinearSessionDidParseData() override {
    record("requestingNonLinearSessionDidParseData");
  }
  void requestingNonLinearSessionDidFailWithError(const platform::Error& error) override {
    record("requestingNonLinearSessionDidFailWithError", describe(error));
  }
  void pollingForVASTResponseDidParseData(std::int64_t seconds) override {
    record("pollingForVASTResponseDidParseData", std::to_string(seconds));
  }
  void pollingForVASTResponseDidFailWithError(
      const std::optional<platform::Error>& error) override {
    record("pollingForVASTResponseDidFailWithError", describe(error));
  }
  void pollingForVMAPResponseDidParseData(std::int64_t seconds) override {
    record("pollingForVMAPResponseDidParseData", std::to_string(seconds));
  }
  void pollingForVMAPResponseDidFailWithError(
      const std::optional<platform::Error>& error) override {
    record("pollingForVMAPResponseDidFailWithError", describe(error));
  }
  void vastPayloadReceived(const std::string& payload) override {
    recordPayload("vastPayloadReceived", payload);
  }
  void timelineUpdateReceived(const std::string& payload) override {
    recordPayload("timelineUpdateReceived", payload);
  }
  std::optional<std::vector<std::string>> vastUrlIgnoreList() const override { return ignoreList; }
  std::int64_t requestTimeout() const override { return timeout; }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  // Drives the main loop (which the operations' reports need) until `count` calls have been
  // recorded; false when they were not, within the tests' bound.
  bool waitForCalls(std::size_t count) const {
    return platform::MainLoop::shared().runUntil([&] { return lines().size() >= count; },
                                                 kWaitSeconds);
  }

 private:
  void record(const std::string& name, const std::string& argument = {}) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(name + (argument.empty() ? "" : " " + argument) + " " + threadTag());
    }
    if (onCall) onCall(name);
  }
  void recordPayload(const std::string& name, const std::string& payload) {
    {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
    }
    record(name);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> payloads_;
};

// Waits until every transfer and queued operation has ended, so that a test can tell that
// nothing more will be reported.
inline bool waitUntilQuiet() {
  auto& loop = platform::MainLoop::shared();
  return loop.runUntil([&] { return loop.outsideWorkInFlight() == 0; }, kWaitSeconds);
}

// An answer held back by the server until the test releases it. Declare it after the server:
// going out of scope, it releases the answer, so that a failed test does not leave the
// server's thread waiting.
class HeldAnswer {
 public:
  ~HeldAnswer() { release(); }
  tools::LoopbackServer::Handler handler(tools::LoopbackResponse response) {
    return [gate = gate_, response](const tools::LoopbackRequest&) {
      std::unique_lock lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->released; });
      return response;
    };
  }
  void release() {
    std::lock_guard lock(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The embedded ad-insertion service on one of its shipped scenarios, on 127.0.0.1.
class ServiceUnderTest {
 public:
  explicit ServiceUnderTest(const std::string& scenarioName) {
    std::string error;
    auto scenario = service::Scenario::load(
        std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/" + scenarioName, error);
    EXPECT_TRUE(scenario) << error;
    service_ =
        std::make_unique<service::AdInsertionService>(scenario.value_or(service::Scenario{}));
    EXPECT_TRUE(service_->start(error)) << error;
  }
  service::AdInsertionService* operator->() { return service_.get(); }
  service::AdInsertionService& operator*() { return *service_; }

 private:
  std::unique_ptr<service::AdInsertionService> service_;
};

}  // namespace quorin::testing
