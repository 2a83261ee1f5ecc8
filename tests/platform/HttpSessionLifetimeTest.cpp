// The end of a session against callbacks running at that moment: once the destructor has
// returned no callback of the session runs, and the destructor still returns when a running
// callback waits for the main thread or destroys the session itself.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/HttpSession.h"
#include "platform/MainLoop.h"
#include "tests/support/Awaited.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin::platform {
namespace {

using quorin::testing::Awaited;
using quorin::tools::LoopbackResponse;
using quorin::tools::LoopbackServer;

// What a completion saw, shared with the test beyond the session's end.
struct Witness {
  Awaited<bool> entered;
  Awaited<bool> left;
  std::atomic<bool> sessionGone{false};
  std::atomic<bool> ranAfterTheSessionWasGone{false};
};

// Busy for a moment, as a completion that parses its body would be, without sleeping.
void work() {
  volatile unsigned sink = 0;
  for (unsigned i = 0; i < 2'000'000; ++i) sink = sink + i;
}

TEST(HttpSessionLifetimeTest, NoCallbackRunsOnceTheDestructorHasReturned) {
  LoopbackServer server;
  server.route("/quick", LoopbackResponse::text("ok"));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto witness = std::make_shared<Witness>();
    auto session = std::make_unique<HttpSession>();
    session
        ->dataTaskWithURL(server.url("/quick"),
                          [witness](auto, auto, auto) {
                            witness->entered.set(true);
                            work();
                            if (witness->sessionGone) witness->ranAfterTheSessionWasGone = true;
                            witness->left.set(true);
                          })
        ->resume();
    // Ends the session while its completion runs.
    ASSERT_TRUE(witness->entered.wait());
    session.reset();
    witness->sessionGone = true;
    ASSERT_TRUE(witness->left.wait());
    EXPECT_FALSE(witness->ranAfterTheSessionWasGone);
  }
}

TEST(HttpSessionLifetimeTest, DestructorOnTheMainThreadServesACallbackWaitingForIt) {
  LoopbackServer server;
  server.route("/quick", LoopbackResponse::text("ok"));
  auto entered = std::make_shared<Awaited<bool>>();
  auto servedOnMain = std::make_shared<std::atomic<bool>>(false);
  auto session = std::make_unique<HttpSession>();
  session
      ->dataTaskWithURL(server.url("/quick"),
                        [entered, servedOnMain](auto, auto, auto) {
                          entered->set(true);
                          MainLoop::shared().runAndWait(
                              [servedOnMain] { *servedOnMain = MainLoop::isMainThread(); });
                        })
      ->resume();
  ASSERT_TRUE(entered->wait());
  session.reset();  // would never return if it only waited
  EXPECT_TRUE(*servedOnMain);
}

}  // namespace
}  // namespace quorin::platform
