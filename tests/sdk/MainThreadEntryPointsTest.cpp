// The SDK's main-thread entry points check their thread in the builds that run thread checks:
// each runs quietly on the main thread and aborts the process when called on another.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "sdk/analytics/QUAnalyticNotifications.h"
#include "sdk/analytics/QUPublishAndSubscribe.h"
#include "sdk/tracking/QULiveSession.h"
#include "sdk/tracking/QUNonLinearSession.h"
#include "sdk/tracking/QUVLiveSession.h"
#include "tests/support/ManualClockTest.h"

namespace quorin {
namespace {

struct EntryPoint {
  const char* name;
  // Builds what the entry point needs (on the main thread) and answers the call to make.
  std::function<std::function<void()>()> prepare;
};

void PrintTo(const EntryPoint& entry, std::ostream* out) { *out << entry.name; }

const EntryPoint kEntryPoints[] = {
    {"OnDemandHeartbeat",
     [] {
       auto session = std::make_shared<QUNonLinearSession>();
       return std::function<void()>([session] { session->handleHeartbeat(5.0); });
     }},
    {"StartOverHeartbeat",
     [] {
       auto session = std::make_shared<QUVLiveSession>();
       return std::function<void()>([session] { session->handleHeartbeat(5.0); });
     }},
    {"LiveAdvertTimerHandler",
     [] {
       auto session = QULiveSession::create();
       auto timer = platform::Timer::scheduledTimer(60.0, false, [](platform::Timer&) {});
       return std::function<void()>([session, timer] { session->endAdvert(*timer); });
     }},
    {"PublisherDelivery",
     [] {
       auto publisher = std::make_shared<QUPublishAndSubscribe>();
       return std::function<void()>([publisher] {
         platform::NotificationCenter::defaultCenter().post(kQuContentStartNotification, nullptr,
                                                            {{kQuPlayheadPosition, 1.0}});
       });
     }},
};

class MainThreadEntryPointDeathTest : public testing::ManualClockTest,
                                      public ::testing::WithParamInterface<EntryPoint> {};

TEST_P(MainThreadEntryPointDeathTest, RunsOnTheMainThreadAndAbortsOnAnother) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto call = GetParam().prepare();
  call();  // the main thread: no check fires
#if QUORIN_DCHECK_IS_ON
  EXPECT_DEATH(std::thread(call).join(), "thread check failed: called off the main thread");
#else
  GTEST_SKIP() << "thread checks are compiled out of this build";
#endif
}

INSTANTIATE_TEST_SUITE_P(SdkEntryPoints, MainThreadEntryPointDeathTest,
                         ::testing::ValuesIn(kEntryPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorin
