// The live (VAST) and start-over (VMAP) polls of the provider against the embedded
// ad-insertion service, over real HTTP on 127.0.0.1; a scripted loopback server holds an answer
// back where a test needs the request in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Url.h"
#include "sdk/network/QUSessionProvider.h"
#include "sdk/tracking/QULiveSession.h"
#include "sdk/tracking/QUVLiveSession.h"
#include "tests/sdk/network/NetworkTestSupport.h"
#include "tests/support/ManualClockTest.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin {
namespace {

using service::Fault;
using service::ServiceRoute;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::HeldAnswer;
using testing::RecordingProviderDelegate;
using testing::ServiceUnderTest;
using ::testing::StartsWith;
using tools::LoopbackResponse;
using tools::LoopbackServer;

// Mode arguments of pollForAdServerData: 1 selects the VAST poll and 2 the VMAP poll. Other
// numbers, such as the 0 and 3 tried further down, start neither.
constexpr std::int64_t kLive = 1;
constexpr std::int64_t kStartOver = 2;

// openSession brings a session to the state a poll needs, poll starts one request, and delegate
// records what that poll reports. The load that opens the session reports to a recorder of its
// own, so its calls are not counted among those of the poll.
class QUAdServerPollingTest : public testing::ManualClockTest {
 protected:
  // A session opened with the service by a real load, the way the session manager opens it.
  template <class Session>
  std::shared_ptr<Session> openSession(ServiceUnderTest& service) {
    std::shared_ptr<Session> session;
    // The two kinds of session differ in how they are built, which load opens them and how many
    // calls that load is waited for; a live session comes from its create function instead of
    // make_shared.
    if constexpr (std::is_same_v<Session, QULiveSession>) {
      session = QULiveSession::create();
    } else {
      session = std::make_shared<Session>();
    }
    session->setSource(platform::Url::parse(service->sourceUrl()));
    auto opener = std::make_shared<RecordingProviderDelegate>();
    auto provider = QUSessionProvider::initWithDelegate(opener);
    if constexpr (std::is_same_v<Session, QULiveSession>) {
      provider->loadLiveSession(session);
      EXPECT_TRUE(opener->waitForCalls(1));
    } else {
      provider->loadVLiveSession(session);
      // Two calls are awaited where the live load needs one. Going on after the first could hand
      // the test a session that the load is still working on.
      EXPECT_TRUE(opener->waitForCalls(2));
    }
    // The recorded lines are printed on failure because they carry the error that the load
    // reported.
    EXPECT_TRUE(session->sessionId()) << ::testing::PrintToString(opener->lines());
    // Forgets the requests made by the load, so that a test can expect requests() to hold the
    // poll's request alone.
    service->clearRecords();
    return session;
  }

  void poll(const std::shared_ptr<QUSession>& session, std::int64_t mode) {
    // The test keeps no reference to the provider, so the poll has to run to its end without the
    // caller holding one. The true result says little: modes and sessions for which nothing is
    // queued return true as well.
    EXPECT_TRUE(QUSessionProvider::initWithDelegate(delegate)->pollForAdServerData(session, mode));
  }

  // A test may reset this reference while a request is in flight and expect the recorder to
  // expire, so a running poll must not keep its delegate alive.
  std::shared_ptr<RecordingProviderDelegate> delegate =
      std::make_shared<RecordingProviderDelegate>();
};

// --- VAST poll ------------------------------------------------------------------------------

TEST_F(QUAdServerPollingTest, VASTPollReadsTheComingBreakSendsItsPayloadThenTheInterval) {
  ServiceUnderTest service("live-two-breaks");
  auto session = openSession<QULiveSession>(service);
  // Set to something distinct so that the header check below shows that the poll sends its own
  // User-Agent and not the session's.
  session->setUserAgent("HostApp/9.9");

  poll(session, kLive);
  ASSERT_TRUE(delegate->waitForCalls(2));

  // The payload is handed over on the delivery thread before the interval is reported on the main
  // one, so the order of the two lines is fixed. The 10 is the interval from the answer's
  // Retry-After header.
  EXPECT_THAT(delegate->lines(), ElementsAre("vastPayloadReceived @delivery",
                                             "pollingForVASTResponseDidParseData 10 @main"));
  ASSERT_EQ(delegate->payloads().size(), 1u);
  EXPECT_THAT(delegate->payloads()[0], HasSubstr("_QU_L201"));
  EXPECT_TRUE(session->adForString("L201"));
  EXPECT_TRUE(session->adForString("L202"));
  // The raw text is let go once its adverts have been read into the break; a document that yields
  // no adverts leaves it in place, as the table below shows.
  EXPECT_FALSE(session->adBreakArray().front()->rawVAST());
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].route, ServiceRoute::LiveAnalytics);
  EXPECT_EQ(requests[0].sessionId, session->sessionId());
  EXPECT_EQ(requests[0].header("User-Agent"), "QUVideoPlayer/2.0");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

TEST_F(QUAdServerPollingTest, VASTPollFailureTable) {
  struct Case {
    const char* name;
    Fault fault;
    // Matchers instead of plain strings, because the number of a dropped connection's error is not
    // pinned and only the start of that line can be checked.
    std::vector<::testing::Matcher<std::string>> lines;
    // The first break's rawVAST afterwards: absent, or starting with this text.
    std::optional<std::string> rawVASTStart;
    bool advertsRead;
  };
  // The body for the case with an odd but usable header: "  7 seconds" is read as 7, with the
  // leading spaces skipped and the tail ignored, whereas "soon" yields no number and fails.
  const std::string one = testing::readFixture("live-one-advert.xml");
  // Without a positive Retry-After the poll ends with 7004 and does not store the body, so rawVAST
  // stays absent although the answer held a document. A bad status is reported with no error at
  // all, shown as "none". An empty VAST is stored but yields no adverts, so no payload is sent,
  // yet its interval is still reported.
  const std::vector<Case> cases = {
      {"empty VAST",
       Fault::withBody("<VAST/>"),
       {"pollingForVASTResponseDidParseData 10 @main"},
       "<VAST/>",
       false},
      {"empty VAST with a declaration",
       Fault::withBody("<?xml version=\"1.0\"?>\n<VAST/>\n"),
       {"pollingForVASTResponseDidParseData 10 @main"},
       "<?xml",
       false},
      {"no Retry-After",
       Fault::withoutHeader("Retry-After"),
       {"pollingForVASTResponseDidFailWithError 7004 ERR_CODE_7004 @main"},
       std::nullopt,
       false},
      {"Retry-After 0",
       Fault::withHeader("Retry-After", "0"),
       {"pollingForVASTResponseDidFailWithError 7004 ERR_CODE_7004 @main"},
       std::nullopt,
       false},
      {"Retry-After negative",
       Fault::withHeader("Retry-After", "-3"),
       {"pollingForVASTResponseDidFailWithError 7004 ERR_CODE_7004 @main"},
       std::nullopt,
       false},
      {"Retry-After not a number",
       Fault::withHeader("Retry-After", "soon"),
       {"pollingForVASTResponseDidFailWithError 7004 ERR_CODE_7004 @main"},
       std::nullopt,
       false},
      {"Retry-After with leading spaces and a tail",
       Fault::withBody(one).andHeader("Retry-After", "  7 seconds"),
       {"vastPayloadReceived @delivery", "pollingForVASTResponseDidParseData 7 @main"},
       std::nullopt,
       true},
      {"status 500",
       Fault::withStatus(500),
       {"pollingForVASTResponseDidFailWithError none @main"},
       std::nullopt,
       false},
      {"status 404",
       Fault::withStatus(404),
       {"pollingForVASTResponseDidFailWithError none @main"},
       std::nullopt,
       false},
      // A malformed document is reported, and the interval still follows.
      {"malformed VAST",
       Fault::withTruncatedBody(),
       {"pollingForVASTResponseDidFailWithError QuorinXMLParserErrorDomain 1 @main",
        "pollingForVASTResponseDidParseData 10 @main"},
       "<?xml",
       false},
      {"connection dropped",
       Fault::withDroppedConnection(),
       {StartsWith("pollingForVASTResponseDidFailWithError QuorinHTTPErrorDomain -")},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service and session for each case, because polls add to the session's break and one
    // case's raw text or adverts would show up in the next.
    ServiceUnderTest service("live-two-breaks");
    auto session = openSession<QULiveSession>(service);
    service->setFault(ServiceRoute::LiveAnalytics, c.fault);
    auto recorder = std::make_shared<RecordingProviderDelegate>();
    QUSessionProvider::initWithDelegate(recorder)->pollForAdServerData(session, kLive);
    ASSERT_TRUE(recorder->waitForCalls(c.lines.size()));
    // Having the expected number of calls does not rule out one more, so everything in flight has
    // to end before the lines are compared.
    ASSERT_TRUE(testing::waitUntilQuiet());
    EXPECT_THAT(recorder->lines(), ElementsAreArray(c.lines));
    // Counts on a live session holding its break even when the poll failed and read nothing into
    // it.
    const auto rawVAST = session->adBreakArray().front()->rawVAST();
    if (c.rawVASTStart) {
      ASSERT_TRUE(rawVAST);
      EXPECT_THAT(*rawVAST, StartsWith(*c.rawVASTStart));
    } else {
      EXPECT_FALSE(rawVAST);
    }
    EXPECT_EQ(!session->adverts().empty(), c.advertsRead);
  }
}

TEST_F(QUAdServerPollingTest, VASTPollThatCannotConnectPassesTheTransportErrorOn) {
  auto session = QULiveSession::create();
  session->setSource(platform::Url::parse("http://127.0.0.1/live/x/1.m3u8"));
  // Nothing listens on this port, so the connection is refused. The poll goes to the hostnode and
  // not to the host of the source URL, and the session id is set by hand because no load has run.
  session->setHostnode("127.0.0.1:" + std::to_string(LoopbackServer::closedPort()));
  session->setSessionId("s1");
  poll(session, kLive);
  ASSERT_TRUE(delegate->waitForCalls(1));
  EXPECT_THAT(
      delegate->lines(),
      ElementsAre("pollingForVASTResponseDidFailWithError QuorinHTTPErrorDomain -1004 @main"));
}

// The delegate's ignore list goes to the VAST reader, which drops the matching tracking URLs.
TEST_F(QUAdServerPollingTest, VASTPollHandsTheDelegatesIgnoreListToTheReader) {
  ServiceUnderTest service("live-two-breaks");
  service->setFault(ServiceRoute::LiveAnalytics,
                    Fault::withBody(testing::readFixture("live-one-advert.xml")));
  for (const bool ignoring : {false, true}) {
    SCOPED_TRACE(ignoring ? "ignoring impressions" : "ignoring nothing");
    auto session = openSession<QULiveSession>(service);
    auto recorder = std::make_shared<RecordingProviderDelegate>();
    // The entry is a pattern, not plain text: the escaped question mark stands for a literal one,
    // so it matches URLs containing "/beacon/impression?".
    if (ignoring) recorder->ignoreList = std::vector<std::string>{"/beacon/impression\\?"};
    QUSessionProvider::initWithDelegate(recorder)->pollForAdServerData(session, kLive);
    ASSERT_TRUE(recorder->waitForCalls(2));
    const auto advert = session->adForString("L1");
    ASSERT_TRUE(advert);
    const auto impressions = advert->impressions();
    // A missing list and an empty one both count as no impressions. The advert itself was required
    // above, so ignoring its URLs must not drop the advert.
    EXPECT_EQ(impressions && !impressions->empty(), !ignoring);
  }
}

// --- VMAP poll ------------------------------------------------------------------------------

TEST_F(QUAdServerPollingTest, VMAPPollAppendsTheNewBreakSendsTheTimelineThenTheInterval) {
  ServiceUnderTest service("startover-growing");
  auto session = openSession<QUVLiveSession>(service);
  // The load already brought two breaks; the counts after the poll build on them.
  ASSERT_EQ(session->adBreakArray().size(), 2u);

  poll(session, kStartOver);
  ASSERT_TRUE(delegate->waitForCalls(2));

  EXPECT_THAT(delegate->lines(), ElementsAre("timelineUpdateReceived @delivery",
                                             "pollingForVMAPResponseDidParseData 10 @main"));
  const auto breaks = session->adBreakArray();
  // The breaks from the load stay, and the new one is appended behind them at 180, with its two
  // adverts already read and its raw text released by the time the interval is reported.
  ASSERT_EQ(breaks.size(), 3u);
  EXPECT_EQ(breaks.back()->start(), 180.0);
  EXPECT_EQ(breaks.back()->advertArray().size(), 2u);
  EXPECT_FALSE(breaks.back()->rawVAST());
  ASSERT_EQ(delegate->payloads().size(), 1u);
  EXPECT_THAT(delegate->payloads()[0], HasSubstr("third-minute"));
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].route, ServiceRoute::VmapAnalytics);
  EXPECT_EQ(requests[0].header("User-Agent"), "QUVideoPlayer/2.0");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

TEST_F(QUAdServerPollingTest, VMAPPollFailureTable) {
  struct Case {
    const char* name;
    Fault fault;
    std::vector<::testing::Matcher<std::string>> lines;
    std::size_t breaksAfter;  // two before
  };
  // In every failing case the timeline keeps its two breaks and no timeline update is sent. Unlike
  // in the VAST poll, a rejected document ends the poll here: the parser error is the only call
  // and no interval follows it.
  const std::vector<Case> cases = {
      {"status 503",
       Fault::withStatus(503),
       {"pollingForVMAPResponseDidFailWithError none @main"},
       2},
      {"no Retry-After",
       Fault::withoutHeader("Retry-After"),
       {"pollingForVMAPResponseDidFailWithError 7004 ERR_CODE_7004 @main"},
       2},
      {"Retry-After 0",
       Fault::withHeader("Retry-After", "0"),
       {"pollingForVMAPResponseDidFailWithError 7004 ERR_CODE_7004 @main"},
       2},
      {"VMAP rejected",
       Fault::withBody("<vmap:VMAP>"),
       {"pollingForVMAPResponseDidFailWithError QuorinXMLParserErrorDomain 1 @main"},
       2},
      // The newest break's VAST is rejected: the break leaves the timeline; no update, no success.
      {"newest VAST rejected",
       Fault::withBody(testing::readFixture("startover-update-vast-malformed.xml")),
       {"pollingForVMAPResponseDidFailWithError QuorinXMLParserErrorDomain 1 @main"},
       2},
      // A newest break without VAST is kept as it is, unread.
      {"newest break without VAST",
       Fault::withBody(testing::readFixture("startover-update-without-vast.xml")),
       {"timelineUpdateReceived @delivery", "pollingForVMAPResponseDidParseData 10 @main"},
       3},
      // The transport error as the HTTP client words it.
      {"connection dropped",
       Fault::withDroppedConnection(),
       {StartsWith("pollingForVMAPResponseDidFailWithError QuorinHTTPErrorDomain -")},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceUnderTest service("startover-growing");
    auto session = openSession<QUVLiveSession>(service);
    // Set only after the session has been opened with its two breaks, so that the fault meets the
    // poll and not the load.
    service->setFault(ServiceRoute::VmapAnalytics, c.fault);
    auto recorder = std::make_shared<RecordingProviderDelegate>();
    QUSessionProvider::initWithDelegate(recorder)->pollForAdServerData(session, kStartOver);
    ASSERT_TRUE(recorder->waitForCalls(c.lines.size()));
    ASSERT_TRUE(testing::waitUntilQuiet());
    EXPECT_THAT(recorder->lines(), ElementsAreArray(c.lines));
    const auto breaks = session->adBreakArray();
    EXPECT_EQ(breaks.size(), c.breaksAfter);
    // Holds after failures too: no break left in the timeline still carries unread VAST text.
    for (const auto& adBreak : breaks) EXPECT_FALSE(adBreak->rawVAST());
  }
}

// --- what a poll holds ----------------------------------------------------------------------

TEST_F(QUAdServerPollingTest, OtherModesAndSessionsOfAnotherKindQueueNothing) {
  // No route is set up, since the server is only there to count: a poll sent by mistake would show
  // in requestCount.
  LoopbackServer server;
  auto live = QULiveSession::create();
  live->setSource(platform::Url::parse(server.url("/live/x/1.m3u8")));
  live->setHostnode("127.0.0.1:" + std::to_string(server.port()));
  live->setSessionId("s1");
  auto provider = QUSessionProvider::initWithDelegate(delegate);
  EXPECT_TRUE(provider->pollForAdServerData(live, 0));
  EXPECT_TRUE(provider->pollForAdServerData(live, 3));
  EXPECT_TRUE(provider->pollForAdServerData(live, kStartOver));  // a live session has no VMAP poll
  EXPECT_TRUE(provider->pollForAdServerData(nullptr, kLive));
  // Waits first, because a request or a report still under way would not yet show in the two
  // checks that follow.
  EXPECT_TRUE(testing::waitUntilQuiet());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(delegate->lines().empty());
}

// The poll holds its session weakly while the request is in flight; a session gone by the time
// the answer arrives is not read into, and only the interval is reported.
TEST_F(QUAdServerPollingTest, APollDoesNotKeepItsSessionAndSkipsItsStepsWhenItHasGone) {
  struct Case {
    std::int64_t mode;
    std::string path;
    std::string body;
    const char* line;
  };
  const std::vector<Case> cases = {
      {kLive, "/csm/analytics;jsessionid=s1", testing::readFixture("live-one-advert.xml"),
       "pollingForVASTResponseDidParseData 10 @main"},
      {kStartOver, "/csm/vmapanalytics;jsessionid=s1",
       testing::readFixture("startover-update-one-break.xml"),
       "pollingForVMAPResponseDidParseData 10 @main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LoopbackServer server;
    HeldAnswer held;
    // The answer is complete and carries a valid interval, so a missing payload line can only come
    // from the session being gone.
    server.route(c.path, held.handler(LoopbackResponse::text(c.body).header("Retry-After", "10")));
    std::shared_ptr<QUSession> session;
    if (c.mode == kLive) {
      session = QULiveSession::create();
    } else {
      session = std::make_shared<QUVLiveSession>();
    }
    session->setSource(platform::Url::parse("http://127.0.0.1/stream/1.m3u8"));
    session->setHostnode("127.0.0.1:" + std::to_string(server.port()));
    session->setSessionId("s1");
    std::weak_ptr<QUSession> weak = session;
    auto recorder = std::make_shared<RecordingProviderDelegate>();

    QUSessionProvider::initWithDelegate(recorder)->pollForAdServerData(session, c.mode);
    // The session may be dropped only once the server has the request; before that the poll would
    // not be in flight yet and the test would cover a different case.
    ASSERT_TRUE(loop().runUntil([&] { return server.requestCount() == 1; }, testing::kWaitSeconds));
    session.reset();
    // Waits for the expiry instead of checking it at once, as a reference taken while the request
    // was being made may be let go a little later. The answer is held until then, so it cannot be
    // read into a living session.
    ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }, testing::kWaitSeconds));
    held.release();

    ASSERT_TRUE(recorder->waitForCalls(1));
    ASSERT_TRUE(testing::waitUntilQuiet());
    // One line only: no payload, because the body was not read, and no error either, because a
    // session that has gone does not count as a failure.
    EXPECT_THAT(recorder->lines(), ElementsAre(c.line));
  }
}

// A delegate gone by the time the answer arrives hears nothing; the session is still read into.
TEST_F(QUAdServerPollingTest, APollWhoseDelegateHasGoneStillFillsTheSession) {
  LoopbackServer server;
  HeldAnswer held;
  server.route("/csm/analytics;jsessionid=s1",
               held.handler(LoopbackResponse::text(testing::readFixture("live-one-advert.xml"))
                                .header("Retry-After", "10")));
  auto session = QULiveSession::create();
  session->setSource(platform::Url::parse("http://127.0.0.1/live/x/1.m3u8"));
  session->setHostnode("127.0.0.1:" + std::to_string(server.port()));
  session->setSessionId("s1");
  // Watches the fixture's recorder, so that the test can tell when the last strong reference to it
  // is gone.
  std::weak_ptr<RecordingProviderDelegate> weak = delegate;

  poll(session, kLive);
  ASSERT_TRUE(loop().runUntil([&] { return server.requestCount() == 1; }, testing::kWaitSeconds));
  delegate.reset();
  ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }, testing::kWaitSeconds));
  held.release();

  // With no recorder left there are no calls to count, so the end of all outstanding work is the
  // only sign that the poll has finished.
  ASSERT_TRUE(testing::waitUntilQuiet());
  // The advert is there and the raw text released, just as when a delegate listens; reading the
  // answer does not depend on anyone hearing about it.
  EXPECT_TRUE(session->adForString("L1"));
  EXPECT_FALSE(session->adBreakArray().front()->rawVAST());
}

// --- the timeline under concurrent use ------------------------------------------------------

// Runs `beat` on the main thread over and over, each time as a new task, until `done` (false
// when it did not happen within the tests' bound).
bool beatUntil(const std::function<void()>& beat, const std::function<bool()>& done) {
  auto& loop = platform::MainLoop::shared();
  // A deadline of its own, because the repeating task must also stop by itself when `done` does
  // not come true; otherwise it would go on posting.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWaitSeconds);
  const auto over = [&] { return done() || std::chrono::steady_clock::now() > deadline; };
  // The task posts copies of itself, so it sits behind a shared pointer that it also captures.
  // That makes a cycle, which assigning null after the loop breaks; without it the function would
  // not be freed.
  auto step = std::make_shared<std::function<void()>>();
  // The loop runs tasks posted meanwhile before it looks at `over` again, so each beat decides
  // itself whether another follows.
  *step = [&, step] {
    beat();
    if (!over()) loop.post(*step);
  };
  loop.post(*step);
  loop.runUntil(over, testing::kWaitSeconds);
  *step = nullptr;
  // Asks `done` again instead of `over`, so that running out of time gives false.
  return done();
}

// Start-over polls append and fill breaks on a delivery thread while heartbeats walk the
// timeline on the main thread, around the break each poll adds; every write the readers make
// is under the session's lock, which ThreadSanitizer checks.
TEST_F(QUAdServerPollingTest, StartOverPollsChangeTheTimelineWhileHeartbeatsReadIt) {
  ServiceUnderTest service("startover-growing");
  auto session = openSession<QUVLiveSession>(service);
  auto provider = QUSessionProvider::initWithDelegate(delegate);
  // The start of the break each poll brings: three updates that add one, then two that add none.
  const std::vector<double> newBreakStarts = {180.0, 360.0, 540.0, 540.0, 540.0};
  // The playhead moves forward through each new break, as playback does, so that each beacon
  // fires once.
  double playhead = 0.0;
  for (std::size_t i = 0; i < newBreakStarts.size(); ++i) {
    // The rounds do not overlap: the next poll starts only when this one's two calls have been
    // recorded.
    provider->pollForAdServerData(session, kStartOver);
    // Jumps to 1 past the start of the break about to be added, 181 for the one at 180, but does
    // not move back: in the last two rounds the playhead is already at 541 or later and stays
    // where it is.
    playhead = std::max(playhead, newBreakStarts[i] + 1.0);
    // Stops the playhead 25 after the break's start, at 205 for the break at 180, however many
    // beats fit in before the poll ends.
    const double last = newBreakStarts[i] + 25.0;
    // Each beat reads the timeline and moves the playhead on by 0.01. Two calls are awaited per
    // poll, so 2 * (i + 1) lines mean that round i is complete, four of them for i = 1.
    ASSERT_TRUE(beatUntil(
        [&] {
          session->handleHeartbeat(playhead);
          session->playheadIsCloseToActiveAdBreak(playhead);
          playhead = std::min(playhead + 0.01, last);
        },
        [&] { return delegate->lines().size() >= 2 * (i + 1); }))
        << ::testing::PrintToString(delegate->lines());
  }
  const auto breaks = session->adBreakArray();
  // Two breaks from the load plus one from each of the first three polls; the last two polls must
  // not add the break at 540 again.
  ASSERT_EQ(breaks.size(), 5u);
  EXPECT_EQ(breaks[2]->start(), 180.0);
  EXPECT_EQ(breaks[3]->start(), 360.0);
  EXPECT_EQ(breaks[4]->start(), 540.0);
  for (const auto& adBreak : breaks) EXPECT_FALSE(adBreak->advertArray().empty());
}

// Live polls append adverts to the session's break while the main thread looks them up.
TEST_F(QUAdServerPollingTest, LivePollsFillTheBreakWhileTheMainThreadReadsIt) {
  ServiceUnderTest service("live-two-breaks");
  // The same document with one advert answers each poll, so the number of adverts shows how many
  // polls have been read.
  service->setFault(ServiceRoute::LiveAnalytics,
                    Fault::withBody(testing::readFixture("live-one-advert.xml")));
  auto session = openSession<QULiveSession>(service);
  auto provider = QUSessionProvider::initWithDelegate(delegate);
  constexpr std::size_t kPolls = 4;
  std::size_t seen = 0;
  for (std::size_t i = 1; i <= kPolls; ++i) {
    provider->pollForAdServerData(session, kLive);
    // Both reads go through the session while the delivery thread may be appending to its break.
    // After poll i the recorder must hold 2 * i lines, a payload and an interval for each.
    ASSERT_TRUE(
        beatUntil([&] { seen = session->adverts().size() + (session->adForString("L1") ? 1 : 0); },
                  [&] { return delegate->lines().size() >= 2 * i; }));
  }
  // Adverts are appended without a check for duplicates: four polls that each bring L1 leave four
  // adverts in the break.
  EXPECT_EQ(session->adverts().size(), kPolls);
  // Uses the result of the last beat, which shows that the main thread saw what the polls had
  // added.
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace quorin
