/*
 * Runs real HTTP sessions against loopback servers inside the test process and checks both ends:
 * the outcome the completion received and the requests the server recorded. Most cases register a
 * route, call the blocking fetch, then compare the body, response and error with the server's
 * record. Cases about cancelling, threads, queueing or the session's end create tasks themselves
 * and wait on an Awaited or a Countdown, because completions arrive on another thread. Two rules
 * recur: wait for the server to report a request before acting on a transfer in progress, and lock
 * the test's mutex around plain data that callbacks write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeliveryQueue.h"
#include "platform/HttpEngine.h"
#include "platform/HttpError.h"
#include "platform/HttpSession.h"
#include "platform/MainLoop.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/support/Awaited.h"
#include "tools/loopback/LoopbackServer.h"
#include "tools/loopback/RawLoopbackServer.h"

namespace quorin::platform {
namespace {

using quorin::testing::Awaited;
using quorin::testing::Countdown;
using quorin::tools::LoopbackResponse;
using quorin::tools::LoopbackServer;
using quorin::tools::RawConnection;
using quorin::tools::RawLoopbackServer;
using testing::fetch;
using testing::Outcome;

// GoogleTest builds a new fixture for each test, so routes and request counts start empty and a
// check such as requestCount() == 0 needs no reset first.
class HttpSessionTest : public ::testing::Test {
 protected:
  // Declared before the session so that it is destroyed after it: members go in reverse order, and
  // a transfer still open at the end of a test finds its server alive while the session shuts
  // down.
  LoopbackServer server;
  HttpSession session;
};

// A 4xx or 5xx answer is an answer, not a failure: error stays empty and the caller has to look at
// the status. Only transport or client failures set an error.
TEST_F(HttpSessionTest, EveryStatusCompletesWithItsResponseAndBodyAndNoError) {
  struct Case {
    int status;
    std::string body;
  };
  // 204 and 304 are statuses that HTTP sends without a body. Their expected value is still "",
  // which an absent optional would not equal, so an answer without content must give a present,
  // empty body.
  const std::vector<Case> cases{
      {200, "ok"},     {201, "made"},         {204, ""},     {299, "edge"}, {304, ""}, {400, "bad"},
      {404, "absent"}, {500, "server fault"}, {503, "later"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/status/" + std::to_string(c.status);
    server.route(path, LoopbackResponse::text(c.body, c.status));
    const Outcome outcome = fetch(session, server.url(path));
    EXPECT_FALSE(outcome.error) << outcome;
    EXPECT_EQ(outcome.status(), c.status);
    EXPECT_EQ(outcome.body, c.body);
    // The next line dereferences the response, so a missing one has to end the test here instead
    // of crashing it.
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->url, server.url(path));
  }
}

TEST_F(HttpSessionTest, HeaderFieldsAreFoundWithoutRegardToCase) {
  server.route("/init", LoopbackResponse::text("")
                            .header("X-QUORIN-CSM-NODE", "node-7")
                            .header("x-quorin-csm-session-id", "s-1")
                            .header("X-Twice", "a")
                            .header("X-Twice", "b")
                            .header("X-Empty", ""));
  const Outcome outcome = fetch(session, server.url("/init"));
  ASSERT_TRUE(outcome.response) << outcome;
  const HttpResponse& response = *outcome.response;
  EXPECT_EQ(response.valueForHeaderField("x-quorin-csm-node"), "node-7");
  EXPECT_EQ(response.valueForHeaderField("X-Quorin-Csm-Node"), "node-7");
  EXPECT_EQ(response.valueForHeaderField("X-QUORIN-CSM-SESSION-ID"), "s-1");
  // The route adds the field twice, "a" then "b", under one name; the lookup joins the values in
  // that order with a comma and a space.
  EXPECT_EQ(response.valueForHeaderField("x-twice"), "a, b");
  EXPECT_EQ(response.valueForHeaderField("X-EMPTY"), "");  // present, empty
  // An absent field is nullopt while X-Empty above is a present "", so callers can tell a missing
  // header from an empty one.
  EXPECT_EQ(response.valueForHeaderField("Retry-After"), std::nullopt);
}

// Decoding must not depend on who set Accept-Encoding. If it were tied to the client's own offer,
// a session or request naming gzip itself would receive the compressed bytes.
TEST_F(HttpSessionTest, GzipBodyIsDecodedWhoeverAskedForIt) {
  const std::string text(20000, 'v');
  server.route("/doc", LoopbackResponse::text(text).gzipped());
  struct Case {
    const char* name;
    HttpHeaders sessionHeaders;
    HttpHeaders requestHeaders;
    std::optional<std::string> expectedAcceptEncoding;  // absent: the client's own list
  };
  const std::vector<Case> cases{
      {"client's own offer", {}, {}, std::nullopt},
      {"session asks for gzip", {{"Accept-Encoding", "gzip"}}, {}, "gzip"},
      {"request asks for gzip", {}, {{"accept-encoding", "gzip"}}, "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpSessionConfiguration configuration;
    configuration.httpAdditionalHeaders = c.sessionHeaders;
    HttpSession gzipSession(configuration);
    HttpRequest request(server.url("/doc"));
    request.headers = c.requestHeaders;
    // The server is shared by the three cases, so the count is taken before each fetch and
    // compared as a difference. The ASSERT further down also guarantees that back() is this case's
    // request.
    const std::size_t before = server.requestCount();
    const Outcome outcome = fetch(gzipSession, request);
    EXPECT_FALSE(outcome.error) << outcome;
    EXPECT_EQ(outcome.body, text);
    // The header still names the encoding although the body has been decoded, so a caller must not
    // take it as a sign that the body needs decompressing.
    EXPECT_EQ(outcome.response->valueForHeaderField("Content-Encoding"), "gzip");
    ASSERT_EQ(server.requestCount(), before + 1);
    const auto sent = server.requests().back();
    // A field set by the session or the request replaces the client's own offer. Sending both
    // would put two Accept-Encoding lines on the wire, and this count would be 2.
    EXPECT_EQ(sent.headerCount("Accept-Encoding"), 1u);
    if (c.expectedAcceptEncoding) {
      EXPECT_EQ(sent.header("Accept-Encoding"), c.expectedAcceptEncoding);
    } else {
      // The client's own list may name further encodings, so only the presence of gzip is checked.
      // A missing field becomes "", find gives npos, and the check fails as it should.
      EXPECT_NE(sent.header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
    }
  }
}

TEST_F(HttpSessionTest, SessionHeadersGoWithEveryRequestAndRequestFieldsWin) {
  server.route("/h", LoopbackResponse::text("ok"));
  HttpSessionConfiguration configuration;
  configuration.httpAdditionalHeaders = {
      {"User-Agent", "QUVideoPlayer/2.0"}, {"X-Shared", "session"}, {"X-Overridden", "session"}};
  HttpSession configured(configuration);
  HttpRequest request(server.url("/h"));
  // Spelled in lower case on purpose: the override has to match the session's "X-Overridden"
  // without regard to case. An exact match would send both fields and make the count below 2.
  request.headers.set("x-overridden", "request");
  request.headers.set("X-Blank", "");
  // The configured session goes first, which is why sent[0] below is its request and sent[1] is
  // the one from the plain fixture session.
  ASSERT_FALSE(fetch(configured, request).error);
  ASSERT_FALSE(fetch(session, server.url("/h")).error);

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("User-Agent"), "QUVideoPlayer/2.0");
  EXPECT_EQ(sent[0].headerCount("User-Agent"), 1u);
  EXPECT_EQ(sent[0].header("X-Shared"), "session");
  EXPECT_EQ(sent[0].header("X-Overridden"), "request");
  EXPECT_EQ(sent[0].headerCount("X-Overridden"), 1u);
  EXPECT_EQ(sent[0].header("X-Blank"), "");  // an empty value is sent, not left out
  // Without a field of its own, the request carries the platform's user agent.
  EXPECT_EQ(sent[1].header("User-Agent").value_or("").rfind("QuorinPlatform/", 0), 0u);
}

TEST_F(HttpSessionTest, RedirectsAreFollowedToTheFinalAnswer) {
  // The first hop is a relative target with a query and the second an absolute URL, so both forms
  // of Location are resolved. The query must survive, as sent[1].target shows.
  server.route("/start", LoopbackResponse::redirect(302, "/middle?step=2"));
  server.route("/middle", LoopbackResponse::redirect(307, server.url("/final")));
  server.route("/final", LoopbackResponse::text("final answer"));
  HttpSessionConfiguration configuration;
  configuration.httpAdditionalHeaders = {{"User-Agent", "QUVideoPlayer/2.0"}};
  HttpSession configured(configuration);

  const Outcome outcome = fetch(configured, server.url("/start"));
  EXPECT_FALSE(outcome.error) << outcome;
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, "final answer");
  // The response carries the URL that finally answered, not the one requested, so a caller
  // resolving relative links against it gets the right base.
  EXPECT_EQ(outcome.response->url, server.url("/final"));

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/start");
  EXPECT_EQ(sent[1].target, "/middle?step=2");
  EXPECT_EQ(sent[2].target, "/final");
  // The session's headers have to be on all three hops, not just on the first request.
  for (const auto& request : sent) EXPECT_EQ(request.header("User-Agent"), "QUVideoPlayer/2.0");
}

TEST_F(HttpSessionTest, RedirectLoopEndsWithTooManyRedirects) {
  server.route("/loop", LoopbackResponse::redirect(302, "/loop"));
  const Outcome outcome = fetch(session, server.url("/loop"));
  EXPECT_TRUE(outcome.failedWith(HttpErrorCode::HTTPTooManyRedirects)) << outcome;
  // Giving up still hands over the last redirect's response next to the error, so error and
  // response can both be set.
  EXPECT_EQ(outcome.status(), 302);
  EXPECT_EQ(server.requestCount(), 17u);  // the first request and 16 redirects
}

// A 3xx status alone does not make a redirect. 301 and 302 without a Location have nowhere to go,
// and a 300 is handed to the caller even though it names one.
TEST_F(HttpSessionTest, ThreeHundredAnswersThatAreNoRedirectCompleteAsTheyAre) {
  struct Case {
    LoopbackResponse answer;
    int status;
  };
  const std::vector<Case> cases{
      {LoopbackResponse::text("no target", 302), 302},
      {LoopbackResponse::text("no target", 301), 301},
      {LoopbackResponse::text("choices", 300).header("Location", "/elsewhere"), 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The same path is routed anew on each pass, so the latest registration has to be the one that
    // answers; the status check would otherwise see the first case's answer again.
    server.route("/three", c.answer);
    const std::size_t before = server.requestCount();
    const Outcome outcome = fetch(session, server.url("/three"));
    EXPECT_FALSE(outcome.error) << outcome;
    EXPECT_EQ(outcome.status(), c.status);
    EXPECT_EQ(outcome.body, c.answer.body);
    // Exactly one more request shows that nothing was followed, including the 300's Location of
    // /elsewhere.
    EXPECT_EQ(server.requestCount(), before + 1);
  }
}

TEST_F(HttpSessionTest, CredentialsStayWithTheirOrigin) {
  // A second server running beside the fixture's provides the second origin; /away redirects to
  // it, while /near stays on the first.
  LoopbackServer other;
  other.route("/elsewhere", LoopbackResponse::text("other origin"));
  server.route("/away", LoopbackResponse::redirect(302, other.url("/elsewhere")));
  server.route("/near", LoopbackResponse::redirect(302, "/here"));
  server.route("/here", LoopbackResponse::text("same origin"));
  for (const char* path : {"/away", "/near"}) {
    HttpRequest request(server.url(path));
    request.headers.set("Authorization", "Bearer secret");
    request.headers.set("Cookie", "id=1");
    request.headers.set("X-Plain", "kept");
    ASSERT_FALSE(fetch(session, request).error);
  }
  const auto far = other.requestsTo("/elsewhere");
  ASSERT_EQ(far.size(), 1u);
  // Authorization and Cookie are dropped when a redirect leaves the origin they were meant for,
  // while an ordinary field such as X-Plain travels on. Forwarding them would hand one server's
  // credentials to another.
  EXPECT_FALSE(far[0].header("Authorization"));
  EXPECT_FALSE(far[0].header("Cookie"));
  EXPECT_EQ(far[0].header("X-Plain"), "kept");
  const auto near = server.requestsTo("/here");
  ASSERT_EQ(near.size(), 1u);
  // The counterpart: a redirect within the origin keeps both fields, so dropping them on every
  // redirect would fail here.
  EXPECT_EQ(near[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(near[0].header("Cookie"), "id=1");
}

TEST_F(HttpSessionTest, EachTimeOutEndsAStalledRequest) {
  // The 60-second delay is far beyond the 0.3-second limits below, so the answer cannot arrive
  // first and only a time-out can end these fetches.
  server.route("/stall", LoopbackResponse::text("late").delayed(60));
  struct Case {
    const char* name;
    HttpSessionConfiguration configuration;
    std::optional<double> requestTimeout;
  };
  HttpSessionConfiguration resource;
  resource.timeoutIntervalForResource = 0.3;
  HttpSessionConfiguration idle;
  idle.timeoutIntervalForRequest = 0.3;
  // Each case leaves one short limit in force. In the last, the request allows 100 seconds and the
  // resource limit 0.3: if the request's own value simply won, the answer would arrive after 60
  // seconds and no TimedOut would be seen.
  const std::vector<Case> cases{
      {"the request's own", {}, 0.3},
      {"the session's resource time-out", resource, std::nullopt},
      {"the session's idle time-out", idle, std::nullopt},
      {"the shorter of request and resource", resource, 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpSession timed(c.configuration);
    // An absent request time-out leaves the session's own limits to decide, which is what the
    // second and third cases rely on.
    const Outcome outcome = fetch(timed, HttpRequest(server.url("/stall"), c.requestTimeout));
    EXPECT_TRUE(outcome.failedWith(HttpErrorCode::TimedOut)) << outcome;
    EXPECT_FALSE(outcome.body);
    EXPECT_FALSE(outcome.response);
  }
}

// The client keeps its connection handles from one transfer to the next: a request must go out
// with its own fields, user agent, time-out and body limit only, never those of the request
// before it. Each fetch ends before the next starts, so each takes the handle the one before
// it gave back.
TEST_F(HttpSessionTest, AHandleKeptFromAnEarlierRequestCarriesNothingOfIt) {
  const std::string body(100, 'b');
  server.route("/first", LoopbackResponse::text("ok"));
  // Chosen to break the first session's limits if they leaked: the answer takes 0.5 seconds
  // against its time-out of 0.2, and 100 bytes against its body limit of 16.
  server.route("/slow", LoopbackResponse::text(body).delayed(0.5));
  server.route("/long", LoopbackResponse::text(body));

  HttpSessionConfiguration firstConfiguration;
  firstConfiguration.httpAdditionalHeaders = {{"User-Agent", "First/1.0"}, {"X-First", "yes"}};
  firstConfiguration.maximumResponseBodyBytes = 16;
  HttpSession first(firstConfiguration);
  HttpRequest firstRequest(server.url("/first"), 0.2);
  firstRequest.headers.set("X-Request", "first");
  ASSERT_FALSE(fetch(first, firstRequest).error);

  HttpSessionConfiguration discarding;
  discarding.discardsResponseBody = true;
  HttpSession beacons(discarding);
  struct Case {
    const char* name;
    HttpSession& session;
    const char* path;
  };
  const std::vector<Case> cases{
      {"longer than the first's time-out and body limit", session, "/slow"},
      {"a body dropped as it arrives, after a bounded one", beacons, "/long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeated before each case so that the handle being taken over was last used by the first
    // session, with its headers, time-out and body limit, and not by the previous case.
    ASSERT_FALSE(fetch(first, firstRequest).error);
    const Outcome outcome = fetch(c.session, server.url(c.path));
    EXPECT_FALSE(outcome.error) << outcome;
    EXPECT_EQ(outcome.status(), 200);
    EXPECT_EQ(outcome.body, body);
    const auto sent = server.requestsTo(c.path);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().headerCount("X-First"), 0u);
    EXPECT_EQ(sent.back().headerCount("X-Request"), 0u);
    EXPECT_EQ(sent.back().headerCount("User-Agent"), 1u);
    // The platform's default agent must be back. Finding "First/1.0" here would mean that the
    // earlier session's value had stayed on the handle.
    EXPECT_EQ(sent.back().header("User-Agent").value_or("").rfind("QuorinPlatform/", 0), 0u);
  }
  // And the first's own fields still go out with it.
  const auto sent = server.requestsTo("/first");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().header("User-Agent"), "First/1.0");
  EXPECT_EQ(sent.back().header("X-Request"), "first");
}

// A player talks to several hosts at once (its CDN, the ad service, a tracker per advert), one
// request at a time: each kept-alive connection must outlive the requests to the other hosts.
// (curl's own connection cache holds four per transfer in progress: with one at a time, a
// fifth host's connection closed the oldest, and every later request connected anew.)
TEST_F(HttpSessionTest, KeptAliveConnectionsToManyHostsAreReused) {
  // Serves one connection for as long as it lasts: it answers each head it reads and stops once a
  // read comes back empty or a send fails. Returning after one answer would end the connection and
  // defeat the test.
  const auto keptAlive = [](RawConnection& c) {
    while (!c.readHead().empty() &&
           c.send(RawLoopbackServer::head("HTTP/1.1 200 OK", {"Content-Length: 2"}) + "ok")) {
    }
  };
  // Well above the four connections named above, so a cache of that size would already evict in
  // the first round and connect again in the second.
  constexpr int kHosts = 8;
  std::vector<std::unique_ptr<RawLoopbackServer>> hosts;
  for (int i = 0; i < kHosts; ++i) hosts.push_back(std::make_unique<RawLoopbackServer>(keptAlive));
  for (int round = 0; round < 3; ++round) {
    for (auto& host : hosts) {
      const Outcome outcome = fetch(session, host->url("/beacon"));
      ASSERT_EQ(outcome.body, "ok") << outcome;
    }
  }
  for (int i = 0; i < kHosts; ++i) {
    // Three rounds make three requests per host, and a single connection must have carried them
    // all.
    EXPECT_EQ(hosts[i]->connectionCount(), 1u) << "host " << i;
  }
}

TEST_F(HttpSessionTest, RefusedConnectionFailsWithCannotConnect) {
  // A port with no listener, so the connection is refused at once and the test does not have to
  // wait for a time-out.
  const int port = LoopbackServer::closedPort();
  const Outcome outcome = fetch(session, "http://127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_TRUE(outcome.failedWith(HttpErrorCode::CannotConnectToHost)) << outcome;
  EXPECT_FALSE(outcome.response);
  EXPECT_FALSE(outcome.body);
  EXPECT_FALSE(outcome.error->localizedDescription().empty());
}

TEST_F(HttpSessionTest, ConnectionClosedBeforeTheAnswerEndedIsLost) {
  server.route("/dropped", LoopbackResponse::dropped());
  LoopbackResponse cut = LoopbackResponse::text(std::string(1000, 'c'));
  // The body is 1000 bytes long but the connection closes after 100 of them, which leaves the
  // client with a head and an incomplete body.
  cut.closeAfterBodyBytes = 100;
  server.route("/cut", cut);

  const Outcome dropped = fetch(session, server.url("/dropped"));
  EXPECT_TRUE(dropped.failedWith(HttpErrorCode::NetworkConnectionLost)) << dropped;
  EXPECT_FALSE(dropped.response);

  const Outcome truncated = fetch(session, server.url("/cut"));
  EXPECT_TRUE(truncated.failedWith(HttpErrorCode::NetworkConnectionLost)) << truncated;
  // The bytes that did arrive are not handed over as a body, so a caller cannot mistake a
  // truncated answer for a whole one. The response is still there because its head was complete.
  EXPECT_FALSE(truncated.body);
  EXPECT_EQ(truncated.status(), 200);  // the head had arrived
}

TEST_F(HttpSessionTest, BodyBeyondTheLimitFailsAlsoWhenItOnlyGrowsByDecoding) {
  HttpSessionConfiguration configuration;
  // The limit is inclusive: 4096 bytes pass and 4097 fail. It counts decoded bytes, since /bomb is
  // smaller than the limit on the wire and exceeds it only when unpacked to 1,048,576.
  configuration.maximumResponseBodyBytes = 4096;
  HttpSession bounded(configuration);
  server.route("/exact", LoopbackResponse::text(std::string(4096, 'e')));
  server.route("/long", LoopbackResponse::text(std::string(4097, 'l')));
  // About a kilobyte on the wire, a mebibyte once decoded.
  server.route("/bomb", LoopbackResponse::text(std::string(1 << 20, '\0')).gzipped());

  EXPECT_EQ(fetch(bounded, server.url("/exact")).body, std::string(4096, 'e'));
  for (const char* path : {"/long", "/bomb"}) {
    SCOPED_TRACE(path);
    const Outcome outcome = fetch(bounded, server.url(path));
    EXPECT_TRUE(outcome.failedWith(HttpErrorCode::DataLengthExceedsMaximum)) << outcome;
    EXPECT_FALSE(outcome.body);
  }
}

TEST_F(HttpSessionTest, RequestsThatCannotBeSentFailWithoutTraffic) {
  struct Case {
    std::string url;
    HttpHeaders headers;
    HttpErrorCode code;
  };
  // Three kinds of refusal are told apart: a URL that does not parse, one that parses but has a
  // scheme the client does not speak, and a field that cannot go into a request head. The line
  // break in the User-Agent value would otherwise start a header line of its own.
  const std::vector<Case> cases{
      {"", {}, HttpErrorCode::BadURL},
      {"not a url", {}, HttpErrorCode::BadURL},
      {server.url("/a b"), {}, HttpErrorCode::BadURL},
      {"ftp://127.0.0.1/file", {}, HttpErrorCode::UnsupportedURL},
      {"quplayer1234://127.0.0.1/live.m3u8", {}, HttpErrorCode::UnsupportedURL},
      {server.url("/x"), {{"User-Agent", "agent\r\nX-Injected: 1"}}, HttpErrorCode::InvalidRequest},
      {server.url("/x"), {{"Bad Name", "v"}}, HttpErrorCode::InvalidRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest request(c.url);
    request.headers = c.headers;
    const Outcome outcome = fetch(session, request);
    EXPECT_TRUE(outcome.failedWith(c.code)) << outcome;
  }
  // Three of the cases use the live server's address, so a zero count shows that they were refused
  // before anything was sent.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpSessionTest, CancelledTaskCompletesWithCancelled) {
  server.route("/slow", LoopbackResponse::text("late").delayed(60));
  auto result = std::make_shared<Awaited<Outcome>>();
  auto task = testing::start(session, HttpRequest(server.url("/slow")), result);
  // Waiting for the server to see the request makes sure that cancel() meets a transfer in
  // progress and not a task that has yet to go out.
  ASSERT_TRUE(server.waitForRequests(1, quorin::testing::kWaitSeconds));
  task->cancel();
  const auto outcome = result->wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failedWith(HttpErrorCode::Cancelled)) << *outcome;
  EXPECT_EQ(task->state(), HttpTask::State::Completed);
  EXPECT_TRUE(task->error() && isHttpError(*task->error(), HttpErrorCode::Cancelled));

  // Cancelling once the task has completed changes nothing.
  server.route("/fast", LoopbackResponse::text("done"));
  auto fastResult = std::make_shared<Awaited<Outcome>>();
  auto fast = testing::start(session, HttpRequest(server.url("/fast")), fastResult);
  // The completion has run by now, so the cancel that follows is certainly late; it must not put
  // an error on a task that succeeded.
  ASSERT_TRUE(fastResult->wait());
  fast->cancel();
  EXPECT_FALSE(fast->error());
  EXPECT_EQ(fast->state(), HttpTask::State::Completed);
}

// The task is never resumed, yet cancelling it still runs the completion. Code that waits for a
// completion can therefore rely on one even if the task never started.
TEST_F(HttpSessionTest, CancellingASuspendedTaskCompletesItAsCancelled) {
  server.route("/never", LoopbackResponse::text("x"));
  auto result = std::make_shared<Awaited<Outcome>>();
  auto task =
      session.dataTaskWithURL(server.url("/never"), [result](auto body, auto response, auto error) {
        result->set(Outcome{body, response, error, std::this_thread::get_id()});
      });
  EXPECT_EQ(task->state(), HttpTask::State::Suspended);
  task->cancel();
  const auto outcome = result->wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failedWith(HttpErrorCode::Cancelled)) << *outcome;
}

TEST_F(HttpSessionTest, CompletionRunsOnADeliveryThreadNeitherTheCallersNorTheIOThread) {
  server.route("/where", LoopbackResponse::text("here"));
  auto onDeliveryThread = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<Awaited<Outcome>>();
  auto task =
      session.dataTaskWithURL(server.url("/where"), [=](auto body, auto response, auto error) {
        // Has to be asked inside the completion, since the answer concerns the calling thread. The
        // same question from the test's thread at the end must give false, which rules out a
        // function that says yes everywhere.
        onDeliveryThread->store(DeliveryQueue::isDeliveryThread());
        result->set(Outcome{body, response, error, std::this_thread::get_id()});
      });
  task->resume();
  const auto outcome = result->wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->body, "here");
  EXPECT_NE(outcome->thread, std::this_thread::get_id());
  EXPECT_NE(outcome->thread, HttpEngine::shared().ioThreadId());
  EXPECT_TRUE(onDeliveryThread->load());
  EXPECT_FALSE(DeliveryQueue::isDeliveryThread());
}

TEST_F(HttpSessionTest, TwoHundredRequestsAtOnceAllComplete) {
  server.route("/echo", [](const tools::LoopbackRequest& request) {
    return LoopbackResponse::text(request.target);
  });
  constexpr int kCount = 200;
  Countdown remaining(kCount);
  std::mutex mutex;
  std::set<std::string> bodies;
  std::vector<std::shared_ptr<HttpTask>> tasks;
  for (int i = 0; i < kCount; ++i) {
    tasks.push_back(session.dataTaskWithURL(server.url("/echo?n=" + std::to_string(i)),
                                            [&](auto body, auto, auto error) {
                                              {
                                                // The lock covers only the insertion and is released
                                                // before countDown(). Counting down last means that
                                                // the body is already in the set when the final
                                                // count wakes the test.
                                                std::lock_guard lock(mutex);
                                                if (!error && body) bodies.insert(*body);
                                              }
                                              remaining.countDown();
                                            }));
  }
  for (auto& task : tasks) task->resume();
  ASSERT_TRUE(remaining.wait(60));
  std::lock_guard lock(mutex);
  // Each request has its own target and the server echoes it. A set drops duplicates, so an answer
  // delivered to the wrong task, or twice, leaves fewer than 200 entries.
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kCount));
  EXPECT_TRUE(bodies.count("/echo?n=0") && bodies.count("/echo?n=199"));
}

// Tasks resumed together, in one list: each is started once whatever its state, tasks of
// several sessions each deliver on their own, a request that cannot be sent fails alone, and
// each completion comes once, with its own answer.
TEST_F(HttpSessionTest, TasksResumedTogetherEachRunOnceInTheirOwnState) {
  server.route("/echo", [](const tools::LoopbackRequest& request) {
    return LoopbackResponse::text(request.target);
  });
  HttpSession other;
  struct Case {
    HttpSession* session;
    std::string url;
    std::string expected;  // the body, or "" for a failure
    enum class Before { Nothing, Resumed, Cancelled } before = Before::Nothing;
  };
  const std::vector<Case> cases{
      {&session, server.url("/echo?n=0"), "/echo?n=0"},
      {&other, server.url("/echo?n=1"), "/echo?n=1"},
      {&session, "not a url", ""},
      {&session, server.url("/echo?n=3"), "/echo?n=3", Case::Before::Resumed},
      {&session, server.url("/echo?n=4"), "", Case::Before::Cancelled},
      {&other, server.url("/echo?n=5"), "/echo?n=5"},
      {&session, server.url("/echo?n=6"), "/echo?n=6"},
  };
  Countdown remaining(static_cast<int>(cases.size()));
  std::mutex mutex;
  // One list per task instead of a single slot, so that a second completion shows up as size 2 and
  // does not overwrite the first.
  std::vector<std::vector<Outcome>> outcomes(cases.size());
  std::vector<std::shared_ptr<HttpTask>> tasks;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    tasks.push_back(cases[i].session->dataTaskWithURL(
        cases[i].url, [&, i](auto body, auto response, auto error) {
          {
            std::lock_guard lock(mutex);
            outcomes[i].push_back(Outcome{body, response, error, std::this_thread::get_id()});
          }
          remaining.countDown();
        }));
    if (cases[i].before == Case::Before::Resumed) tasks.back()->resume();
    if (cases[i].before == Case::Before::Cancelled) tasks.back()->cancel();
  }
  // Each task listed twice, and an empty entry: nothing starts twice.
  std::vector<std::shared_ptr<HttpTask>> listed = tasks;
  // The list now has 15 entries: seven tasks, one null, and the same seven again. Some tasks are
  // already resumed or cancelled, and resumeAll has to skip what is null or started.
  listed.push_back(nullptr);
  listed.insert(listed.end(), tasks.begin(), tasks.end());
  HttpTask::resumeAll(listed);
  ASSERT_TRUE(remaining.wait(quorin::testing::kWaitSeconds));
  // A task started twice would have its second transfer handed over in the same batch, ahead
  // of these requests to the same host: once each session has answered one of them, a second
  // completion would be in.
  Countdown barriers(2);
  std::vector<std::shared_ptr<HttpTask>> barrierTasks;
  for (HttpSession* each : {&session, &other}) {
    barrierTasks.push_back(each->dataTaskWithURL(server.url("/echo?barrier"),
                                                 [&](auto, auto, auto) { barriers.countDown(); }));
    barrierTasks.back()->resume();
  }
  ASSERT_TRUE(barriers.wait(quorin::testing::kWaitSeconds));
  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    // Also protects front() on the next line, which would be undefined on an empty list.
    ASSERT_EQ(outcomes[i].size(), 1u);
    const Outcome& outcome = outcomes[i].front();
    if (cases[i].expected.empty()) {
      EXPECT_TRUE(outcome.error) << outcome;
    } else {
      EXPECT_FALSE(outcome.error) << outcome;
      EXPECT_EQ(outcome.body, cases[i].expected);
      ASSERT_TRUE(outcome.response);
      EXPECT_EQ(outcome.response->url, cases[i].url);
    }
    EXPECT_NE(outcome.thread, HttpEngine::shared().ioThreadId());
    EXPECT_EQ(tasks[i]->state(), HttpTask::State::Completed);
  }
  EXPECT_TRUE(outcomes[2].front().failedWith(HttpErrorCode::BadURL)) << outcomes[2].front();
  EXPECT_TRUE(outcomes[4].front().failedWith(HttpErrorCode::Cancelled)) << outcomes[4].front();
  const auto sent = server.requests();
  // Of the seven cases, numbers 0, 1, 3, 5 and 6 reach the server. Number 2 has no usable URL and
  // number 4 was cancelled. The barrier requests are filtered out because they are not part of the
  // count.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const auto& request) { return request.target != "/echo?barrier"; }),
            5);  // the cancelled task sent nothing
}

// Requests beyond the per-host limit wait in the client, not on the wire: the server never
// holds more than six of them at once, another host is served meanwhile, a waiting request's
// own time-out still ends it on time, a waiting request cancelled never goes out, and the rest
// go out as places free up.
TEST_F(HttpSessionTest, RequestsBeyondSixToOneHostWaitTheirTurn) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int held = 0;
  int mostHeld = 0;
  // Each handler blocks here and so keeps its request open, which lets the test look at a full
  // host at leisure. held counts the handlers inside, and mostHeld keeps the peak.
  server.route("/held", [&](const tools::LoopbackRequest&) {
    std::unique_lock lock(mutex);
    mostHeld = std::max(mostHeld, ++held);
    // Waiting gives up the mutex, so other handlers can enter and be counted. The 30-second bound
    // lets a handler finish even if release() is never reached.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    --held;
    return LoopbackResponse::text("done");
  });
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  // With six on the wire, nine wait in the client, enough to cancel one and still see places being
  // refilled.
  constexpr int kCount = 15;
  Countdown remaining(kCount);
  std::atomic<int> succeeded{0};
  std::atomic<int> cancelled{0};
  std::vector<std::shared_ptr<HttpTask>> tasks;
  for (int i = 0; i < kCount; ++i) {
    tasks.push_back(session.dataTaskWithURL(
        server.url("/held?n=" + std::to_string(i)), [&](auto body, auto, auto error) {
          if (!error && body == "done") ++succeeded;
          if (error && isHttpError(*error, HttpErrorCode::Cancelled)) ++cancelled;
          remaining.countDown();
        }));
    tasks.back()->resume();
  }
  // Returns once the limit is filled. The checks below need this state, since they are about
  // requests that find no free place.
  ASSERT_TRUE(server.waitForRequests(HttpEngine::kMaxConnectionsPerHost, 10));

  LoopbackServer other;
  other.route("/free", LoopbackResponse::text("free"));
  // Completes while all six places of the first server are taken and nothing has been released, so
  // the limit applies per host and a full one does not block the rest.
  EXPECT_EQ(fetch(session, other.url("/free")).body, "free");
  // Its time-out of 0.3 seconds runs while it is still waiting for a place. The unchanged request
  // count two lines on shows that it ended without ever being sent.
  const Outcome waited = fetch(session, HttpRequest(server.url("/held?late"), 0.3));
  EXPECT_TRUE(waited.failedWith(HttpErrorCode::TimedOut)) << waited;
  EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(HttpEngine::kMaxConnectionsPerHost));
  tasks.back()->cancel();  // the last started: it waits behind eight others

  release();
  ASSERT_TRUE(remaining.wait(30));
  // Fifteen tasks less the cancelled one: fourteen succeed, and the server's record below must
  // hold the same fourteen. The timed-out request is not among them, as it had its own completion.
  EXPECT_EQ(succeeded.load(), kCount - 1);
  EXPECT_EQ(cancelled.load(), 1);
  const auto sent = server.requestsTo("/held");
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(kCount - 1));
  for (const auto& request : sent) {
    EXPECT_NE(request.target, "/held?n=" + std::to_string(kCount - 1));
  }
  std::lock_guard lock(mutex);
  // Equality checks both directions: more would break the limit, and fewer would mean that the
  // client did not use all the places it has.
  EXPECT_EQ(mostHeld, HttpEngine::kMaxConnectionsPerHost);
}

TEST_F(HttpSessionTest, DestroyingTheSessionDropsItsTasksWithoutCallingThem) {
  server.route("/slow", LoopbackResponse::text("late").delayed(60));
  auto doomed = std::make_unique<HttpSession>();
  auto called = std::make_shared<std::atomic<bool>>(false);
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> capturedWeak = captured;
  auto task = doomed->dataTaskWithURL(
      server.url("/slow"), [called, captured](auto, auto, auto) { called->store(true); });
  // Gives up the test's own reference, so that the completion's copy alone keeps the int alive.
  // The weak pointer then tells whether the completion has been destroyed.
  captured.reset();
  task->resume();
  // The session has to be destroyed with its request on the wire, and the in-flight count checked
  // next is only certain once the request has gone out.
  ASSERT_TRUE(server.waitForRequests(1, quorin::testing::kWaitSeconds));
  EXPECT_GE(MainLoop::shared().outsideWorkInFlight(), 1u);

  doomed.reset();
  // Runs the main loop until the dropped transfer no longer counts as outside work. Checking
  // before that could miss a late callback or find the completion not yet released.
  ASSERT_TRUE(
      MainLoop::shared().runUntil([&] { return MainLoop::shared().outsideWorkInFlight() == 0; },
                                  quorin::testing::kWaitSeconds));
  EXPECT_FALSE(called->load());
  EXPECT_TRUE(capturedWeak.expired());  // the completion and what it held are gone
  // The test still holds the task, which outlives its session: it reads as completed with
  // Cancelled even though its completion was dropped without being called.
  EXPECT_EQ(task->state(), HttpTask::State::Completed);
  EXPECT_TRUE(task->error() && isHttpError(*task->error(), HttpErrorCode::Cancelled));
}

TEST_F(HttpSessionTest, SessionMayBeDestroyedInsideItsOwnCompletion) {
  server.route("/once", LoopbackResponse::text("bye"));
  // The session sits in a shared box that the completion also holds, so the completion can empty
  // the box while the box itself stays valid for the final check.
  auto owned = std::make_shared<std::unique_ptr<HttpSession>>(std::make_unique<HttpSession>());
  auto result = std::make_shared<Awaited<Outcome>>();
  auto task = (*owned)->dataTaskWithURL(
      server.url("/once"), [owned, result](auto body, auto response, auto error) {
        // The destructor runs inside the callback it would normally wait for, so waiting for that
        // callback to end would hang here. The body and the captures must also stay usable
        // afterwards, as the next line reads them.
        owned->reset();  // the session goes while its own completion runs
        result->set(Outcome{body, response, error, std::this_thread::get_id()});
      });
  task->resume();
  const auto outcome = result->wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->body, "bye");
  EXPECT_FALSE(*owned);
}

}  // namespace
}  // namespace quorin::platform
