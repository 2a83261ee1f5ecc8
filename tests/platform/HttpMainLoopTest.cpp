#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/HttpSession.h"
#include "platform/MainLoop.h"
#include "platform/Timer.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/support/Awaited.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin::platform {
namespace {

using quorin::testing::Awaited;
using quorin::testing::kWaitSeconds;
using quorin::tools::LoopbackResponse;
using quorin::tools::LoopbackServer;

class HttpMainLoopTest : public ::testing::Test {
 protected:
  void TearDown() override { loop().reset(MainLoop::ClockKind::Manual, 0.0); }
  static MainLoop& loop() { return MainLoop::shared(); }

  LoopbackServer server;
};

TEST_F(HttpMainLoopTest, CompletionWaitsForTheMainThreadWhileOtherTransfersGoOn) {
  loop().reset(MainLoop::ClockKind::Real);
  server.route("/a", LoopbackResponse::text("a"));
  server.route("/b", LoopbackResponse::text("b"));
  int ticks = 0;  // main thread only
  auto timer = Timer::scheduledTimer(0.01, true, [&](Timer&) { ++ticks; });

  HttpSession first;
  HttpSession second;
  Awaited<bool> firstEntered;
  std::atomic<bool> firstDone{false};
  std::atomic<bool> ranOnMainThread{false};
  int ticksSeenByCompletion = -1;
  first
      .dataTaskWithURL(server.url("/a"),
                       [&](auto body, auto, auto) {
                         firstEntered.set(true);
                         loop().runAndWait([&] {
                           ranOnMainThread = MainLoop::isMainThread();
                           ticksSeenByCompletion = ticks;
                         });
                         firstDone = true;
                       })
      ->resume();
  ASSERT_TRUE(firstEntered.wait());

  // The main thread is not driving the loop: the first completion is blocked in runAndWait,
  // yet another session's transfer completes.
  const auto secondOutcome = [&] {
    auto result = std::make_shared<Awaited<testing::Outcome>>();
    testing::start(second, HttpRequest(server.url("/b")), result);
    return result->wait();
  }();
  ASSERT_TRUE(secondOutcome);
  EXPECT_EQ(secondOutcome->body, "b");
  EXPECT_FALSE(firstDone);

  ASSERT_TRUE(loop().runUntil([&] { return firstDone.load() && ticks >= 3; }, kWaitSeconds));
  EXPECT_TRUE(ranOnMainThread);
  EXPECT_GE(ticksSeenByCompletion, 0);
  timer->invalidate();
}

struct SimulatedCase {
  const char* name;
  bool waitForMainThread;  // runAndWait in the completion, or post
};
void PrintTo(const SimulatedCase& c, std::ostream* out) { *out << c.name; }

class HttpSimulatedTimeTest : public HttpMainLoopTest,
                              public ::testing::WithParamInterface<SimulatedCase> {};

// Simulated time jumps to the next timer only while no transfer is in flight, so a response
// that takes real time is handled before a timer that is due later in simulated time, and what
// the completion hands to the main loop is there before the transfer stops counting.
TEST_P(HttpSimulatedTimeTest, TransferInFlightHoldsSimulatedTimeUntilItsCompletionReturned) {
  loop().reset(MainLoop::ClockKind::Manual, 0.0);
  server.route("/slow", LoopbackResponse::text("late").delayed(0.2));
  std::optional<double> timerFiredAt;
  std::optional<double> completionSeenAt;
  Timer::scheduledTimer(5.0, false, [&](Timer&) { timerFiredAt = loop().now(); });

  HttpSession session;
  const bool wait = GetParam().waitForMainThread;
  session
      .dataTaskWithURL(server.url("/slow"),
                       [&, wait](auto body, auto, auto error) {
                         auto record = [&] { completionSeenAt = loop().now(); };
                         if (wait) {
                           loop().runAndWait(record);
                         } else {
                           loop().post(record);
                         }
                       })
      ->resume();
  EXPECT_EQ(loop().outsideWorkInFlight(), 1u);

  ASSERT_TRUE(
      loop().runSimulatedUntil([&] { return timerFiredAt.has_value(); }, 60.0, kWaitSeconds));
  ASSERT_TRUE(completionSeenAt);
  EXPECT_DOUBLE_EQ(*completionSeenAt, 0.0);
  EXPECT_DOUBLE_EQ(*timerFiredAt, 5.0);
  EXPECT_EQ(loop().outsideWorkInFlight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Completions, HttpSimulatedTimeTest,
                         ::testing::Values(SimulatedCase{"RunAndWait", true},
                                           SimulatedCase{"Post", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorin::platform
