#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/HttpError.h"
#include "platform/HttpSession.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/support/Awaited.h"
#include "tools/loopback/LoopbackServer.h"

// The scripted loopback server that every network test stands on, checked through the HTTP
// client.
namespace quorin::tools {
namespace {

using platform::HttpErrorCode;
using platform::HttpRequest;
using platform::HttpSession;
using platform::testing::fetch;

TEST(LoopbackServerTest, RecordsRequestsAsTheyWereSent) {
  LoopbackServer server;
  server.route("/p/a b", LoopbackResponse::text("found"));
  HttpSession session;
  HttpRequest request(server.url("/p/a%20b?x=1&y=%2F"));
  request.headers.add("X-Raw", "50%25 off");
  request.headers.add("x-twice", "1");
  request.headers.add("X-Twice", "2");
  request.headers.add("X-Empty", "");
  ASSERT_EQ(fetch(session, request).body, "found");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const LoopbackRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/p/a b");
  EXPECT_EQ(sent.target, "/p/a%20b?x=1&y=%2F");
  EXPECT_EQ(sent.header("x-raw"), "50%25 off");  // not decoded
  EXPECT_EQ(sent.headerCount("X-TWICE"), 2u);
  EXPECT_EQ(sent.header("X-Empty"), "");
  // In the order sent.
  std::vector<std::string> ours;
  for (const auto& [name, value] : sent.headers) {
    if (name.rfind("X-", 0) == 0 || name.rfind("x-", 0) == 0) ours.push_back(name + "=" + value);
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"X-Raw=50%25 off", "x-twice=1", "X-Twice=2", "X-Empty="}));
}

TEST(LoopbackServerTest, UnroutedPathsAreAnswered404AndStillRecorded) {
  LoopbackServer server;
  HttpSession session;
  const auto outcome = fetch(session, server.url("/nowhere"));
  EXPECT_EQ(outcome.status(), 404);
  ASSERT_EQ(server.requestsTo("/nowhere").size(), 1u);
}

TEST(LoopbackServerTest, HandlerRoutesAnswerEachRequestInTurn) {
  LoopbackServer server;
  std::atomic<int> calls{0};
  server.route("/poll", [&](const LoopbackRequest& request) {
    const int n = ++calls;
    return LoopbackResponse::text("answer " + std::to_string(n))
        .header("Retry-After", std::to_string(10 * n));
  });
  HttpSession session;
  const auto first = fetch(session, server.url("/poll"));
  const auto second = fetch(session, server.url("/poll"));
  EXPECT_EQ(first.body, "answer 1");
  EXPECT_EQ(second.body, "answer 2");
  EXPECT_EQ(second.response->valueForHeaderField("Retry-After"), "20");
}

TEST(LoopbackServerTest, WaitingForRequestsEndsAtItsBound) {
  LoopbackServer server;
  EXPECT_FALSE(server.waitForRequests(1, 0.05));
  HttpSession session;
  server.route("/x", LoopbackResponse::text("x"));
  fetch(session, server.url("/x"));
  EXPECT_TRUE(server.waitForRequests(1, 0.0));
  EXPECT_FALSE(server.waitForRequests(2, 0.05));
}

TEST(LoopbackServerTest, StoppingCutsDelayedAnswersShortAndFreesThePort) {
  LoopbackServer server;
  server.route("/slow", LoopbackResponse::text("late").delayed(600));
  HttpSession session;
  auto result = std::make_shared<quorin::testing::Awaited<platform::testing::Outcome>>();
  platform::testing::start(session, HttpRequest(server.url("/slow")), result);
  ASSERT_TRUE(server.waitForRequests(1, quorin::testing::kWaitSeconds));

  server.stop();
  server.stop();                // a second stop does nothing
  EXPECT_TRUE(result->wait());  // the delayed answer was cut short, one way or another
  const auto refused = fetch(session, server.url("/slow"));
  EXPECT_TRUE(refused.failedWith(HttpErrorCode::CannotConnectToHost)) << refused;
}

TEST(LoopbackServerTest, RedirectAnswersCarryTheirLocationAsWritten) {
  LoopbackServer server;
  server.route("/go", LoopbackResponse::redirect(301, "../up?a=1"));
  HttpSession session;
  const auto outcome = fetch(session, server.url("/go"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/up?a=1");  // the dot segment resolved by the client
  EXPECT_EQ(outcome.status(), 404);          // no route there
}

}  // namespace
}  // namespace quorin::tools
