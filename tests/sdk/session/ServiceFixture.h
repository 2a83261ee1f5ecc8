// The embedded ad-insertion service on 127.0.0.1 for session manager tests: one shipped
// scenario, its clock the main loop's (manual) clock, and session properties under which its
// host counts as a service host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/MainLoop.h"
#include "platform/Url.h"
#include "sdk/session/QNSessionProperties.h"
#include "tools/service/AdInsertionService.h"

namespace quorin::testing {

class ServiceFixture {
 public:
  explicit ServiceFixture(const std::string& scenario) {
    std::string error;
    auto loaded =
        service::Scenario::load(std::string(QUORIN_SERVICE_SCENARIOS_DIR) + "/" + scenario, error);
    EXPECT_TRUE(loaded) << error;
    service::AdInsertionService::Options options;
    options.clock = [] { return platform::MainLoop::shared().now(); };
    service_ = std::make_unique<service::AdInsertionService>(loaded.value_or(service::Scenario{}),
                                                             options);
    EXPECT_TRUE(service_->start(error)) << error;
  }

  service::AdInsertionService& service() { return *service_; }
  service::AdInsertionService* operator->() { return service_.get(); }

  static platform::Url url(const std::string& text) {
    auto parsed = platform::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*platform::Url::parse("http://invalid.example/"));
  }
  platform::Url source() const { return url(service_->sourceUrl()); }

  // The loopback host is a service host; short time-outs keep failing tests short.
  static QNSessionProperties properties() {
    QNSessionProperties p;
    p.setCsmPatterns(std::vector<std::string>{"^127\\.0\\.0\\.1$"});
    p.setTimeout(10.0);
    return p;
  }

 private:
  std::unique_ptr<service::AdInsertionService> service_;
};

}  // namespace quorin::testing
