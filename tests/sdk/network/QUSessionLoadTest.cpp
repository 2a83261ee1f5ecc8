// The session loads of the provider against the embedded ad-insertion service (and, for
// answers the service never gives, a scripted loopback server), over real HTTP on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpError.h"
#include "platform/MainLoop.h"
#include "platform/OperationQueue.h"
#include "platform/Url.h"
#include "sdk/network/QUSessionProvider.h"
#include "sdk/tracking/QULiveSession.h"
#include "sdk/tracking/QUNonLinearSession.h"
#include "sdk/tracking/QUVLiveSession.h"
#include "tests/sdk/network/NetworkTestSupport.h"
#include "tests/support/ManualClockTest.h"
#include "tools/loopback/LoopbackServer.h"

namespace quorin {
namespace {

using service::Fault;
using service::ServiceRoute;
using ::testing::ElementsAre;
using testing::RecordingProviderDelegate;
using testing::ServiceUnderTest;
using tools::LoopbackResponse;
using tools::LoopbackServer;

// A live session is made through its create(), the other kinds with make_shared. The choice is
// made at compile time, so the branch not taken is not instantiated for that session type.
template <class Session>
std::shared_ptr<Session> sessionFrom(const std::string& source) {
  std::shared_ptr<Session> session;
  if constexpr (std::is_same_v<Session, QULiveSession>) {
    session = QULiveSession::create();
  } else {
    session = std::make_shared<Session>();
  }
  session->setSource(platform::Url::parse(source));
  return session;
}

// Queues one load on a provider that is dropped at once, as the session manager does.
void loadLive(const std::shared_ptr<RecordingProviderDelegate>& delegate,
              const std::shared_ptr<QULiveSession>& s) {
  // The provider is a temporary and dies at the end of this statement, so the load has to run
  // without it. The returned true says nothing about the outcome, which comes through the
  // delegate.
  EXPECT_TRUE(QUSessionProvider::initWithDelegate(delegate)->loadLiveSession(s));
}
void loadVoD(const std::shared_ptr<RecordingProviderDelegate>& delegate,
             const std::shared_ptr<QUNonLinearSession>& s) {
  EXPECT_TRUE(QUSessionProvider::initWithDelegate(delegate)->loadVoDSession(s));
}
// Start-over loads report under the same NonLinear names as on-demand loads, so the recorded lines
// do not tell the two apart.
void loadVLive(const std::shared_ptr<RecordingProviderDelegate>& delegate,
               const std::shared_ptr<QUVLiveSession>& s) {
  EXPECT_TRUE(QUSessionProvider::initWithDelegate(delegate)->loadVLiveSession(s));
}

// Each test gets a fresh delegate. The table-driven tests make a recorder for each row instead, so
// that the calls of one row cannot be counted in the next.
class QUSessionLoadTest : public testing::ManualClockTest {
 protected:
  std::shared_ptr<RecordingProviderDelegate> delegate =
      std::make_shared<RecordingProviderDelegate>();
};

// --- live -----------------------------------------------------------------------------------

TEST_F(QUSessionLoadTest, LiveLoadStoresTheServiceSessionAndSucceedsOnTheMainThread) {
  ServiceUnderTest service("live-two-breaks");
  auto session = sessionFrom<QULiveSession>(service->sourceUrl());
  session->setUserAgent(
      "HostApp/9.9");  // the loads send their own agent whatever the session holds

  loadLive(delegate, session);
  ASSERT_TRUE(delegate->waitForCalls(1));

  // A recorded line is the callback's name, then any error, then the thread it arrived on.
  // Comparing the whole line checks all of them at once.
  EXPECT_THAT(delegate->lines(), ElementsAre("requestingLiveSessionDidParseData @main"));
  EXPECT_EQ(session->hostnode(), service->hostPort());
  ASSERT_EQ(service->sessions().size(), 1u);
  // The stored identifier must be the very one the service opened, not merely some value.
  EXPECT_EQ(session->sessionId(), service->sessions().front());
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].route, ServiceRoute::SessionInit);
  EXPECT_EQ(requests[0].header("User-Agent"), "QUVideoPlayer/2.0");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
  // The first wait ends at the first call. Only after everything has gone quiet does the count
  // prove that no second report followed.
  EXPECT_TRUE(testing::waitUntilQuiet());
  EXPECT_EQ(delegate->lines().size(), 1u);
}

TEST_F(QUSessionLoadTest, LiveLoadFailuresCarryTheirCodes) {
  struct Case {
    const char* name;
    Fault fault;
    // The full line expected, or null where only the error domain is checked.
    const char* expected;
  };
  // A bad HTTP status gives 7012 with the status appended, as in "ERR_CODE_7012:404". An answer
  // lacking the node or the session identifier gives a bare 7004, and an empty header value counts
  // the same as a missing one.
  const std::vector<Case> cases = {
      {"404", Fault::withStatus(404),
       "requestingLiveSessionDidFailWithError 7012 ERR_CODE_7012:404 @main"},
      {"500", Fault::withStatus(500),
       "requestingLiveSessionDidFailWithError 7012 ERR_CODE_7012:500 @main"},
      {"no node", Fault::withoutHeader("X-QUORIN-CSM-NODE"),
       "requestingLiveSessionDidFailWithError 7004 ERR_CODE_7004 @main"},
      {"no session", Fault::withoutHeader("X-QUORIN-CSM-SESSION-ID"),
       "requestingLiveSessionDidFailWithError 7004 ERR_CODE_7004 @main"},
      {"empty node", Fault::withHeader("X-QUORIN-CSM-NODE", ""),
       "requestingLiveSessionDidFailWithError 7004 ERR_CODE_7004 @main"},
      {"empty session", Fault::withHeader("X-QUORIN-CSM-SESSION-ID", ""),
       "requestingLiveSessionDidFailWithError 7004 ERR_CODE_7004 @main"},
      {"dropped", Fault::withDroppedConnection(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceUnderTest service("live-two-breaks");
    service->setFault(ServiceRoute::SessionInit, c.fault);
    auto recorder = std::make_shared<RecordingProviderDelegate>();
    auto session = sessionFrom<QULiveSession>(service->sourceUrl());
    loadLive(recorder, session);
    ASSERT_TRUE(recorder->waitForCalls(1));
    const auto lines = recorder->lines();
    ASSERT_EQ(lines.size(), 1u);
    // For the dropped connection the test fixes the transport's error domain but leaves the
    // numeric code open.
    if (c.expected) {
      EXPECT_EQ(lines[0], c.expected);
    } else {
      EXPECT_THAT(lines[0], ::testing::StartsWith(
                                "requestingLiveSessionDidFailWithError QuorinHTTPErrorDomain"));
    }
  }
}

TEST_F(QUSessionLoadTest, LiveLoadThatCannotConnectPassesTheTransportErrorOn) {
  // Nothing listens on this port, so the connection is refused before any HTTP status exists. The
  // error must arrive in the transport's own domain with its code, not wrapped as a 7012.
  auto session = sessionFrom<QULiveSession>(
      "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/live/x/1.m3u8");
  loadLive(delegate, session);
  ASSERT_TRUE(delegate->waitForCalls(1));
  EXPECT_THAT(
      delegate->lines(),
      ElementsAre("requestingLiveSessionDidFailWithError QuorinHTTPErrorDomain -1004 @main"));
}

// The node and the session identifier are spliced into URL text: only host[:port] and URL-safe
// identifiers are taken; anything else fails the load and is not stored.
TEST_F(QUSessionLoadTest, OnlyANodeOfTheFormHostPortAndAUrlSafeSessionIdAreAccepted) {
  struct Case {
    std::string node;
    std::string sessionId;
    bool accepted;
  };
  // The accepted rows cover a host with and without a port and bracketed IPv6 both ways. Among the
  // refused ones, "node.example:" has an empty port and 99999 lies above the highest port, 65535.
  // In "a%2Fb" the percent sign itself is refused, so an encoded slash cannot get into a URL
  // either.
  const std::vector<Case> cases = {
      {"node.example", "abc", true},
      {"10.0.0.7:8080", "A-z_0.9~", true},
      {"[::1]:443", "s1", true},
      {"[2001:db8::1]", "s1", true},
      {"evil.example/path", "s1", false},
      {"user@evil.example", "s1", false},
      {"node.example?x=1", "s1", false},
      {"node.example#f", "s1", false},
      {"node.example;p", "s1", false},
      {"node example", "s1", false},
      {"node.example:", "s1", false},
      {"node.example:99999", "s1", false},
      {"node.example:80:81", "s1", false},
      {"[::1", "s1", false},
      {"[::1]x", "s1", false},
      {"node.example", "a/b", false},
      {"node.example", "a@b", false},
      {"node.example", "a?b", false},
      {"node.example", "a#b", false},
      {"node.example", "a;b", false},
      {"node.example", "a b", false},
      {"node.example", "a%2Fb", false},
  };
  // A scripted server stands in here because the row's header values have to be sent exactly as
  // written.
  LoopbackServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node + " / " + c.sessionId);
    // Routing the same path again replaces the previous row's answer, so one server does for the
    // whole table.
    server.route("/csm/session", LoopbackResponse::text("")
                                     .header("X-QUORIN-CSM-NODE", c.node)
                                     .header("X-QUORIN-CSM-SESSION-ID", c.sessionId));
    auto recorder = std::make_shared<RecordingProviderDelegate>();
    auto session = sessionFrom<QULiveSession>(server.url("/live/x/1.m3u8"));
    loadLive(recorder, session);
    ASSERT_TRUE(recorder->waitForCalls(1));
    if (c.accepted) {
      EXPECT_THAT(recorder->lines(), ElementsAre("requestingLiveSessionDidParseData @main"));
      EXPECT_EQ(session->hostnode(), c.node);
      EXPECT_EQ(session->sessionId(), c.sessionId);
    } else {
      EXPECT_THAT(recorder->lines(),
                  ElementsAre("requestingLiveSessionDidFailWithError 7004 ERR_CODE_7004 @main"));
      // The two values are judged separately. For "evil.example/path" with "s1" the identifier is
      // stored and the node is not, so the first check holds and the second finds no full match.
      // After a failed load a session may thus hold one of the two, and only the reported result
      // tells whether it is usable.
      EXPECT_TRUE(session->hostnode() == c.node || session->sessionId() == c.sessionId)
          << "the accepted one of the two is stored";
      EXPECT_FALSE(session->hostnode() == c.node && session->sessionId() == c.sessionId);
    }
  }
}

// --- on-demand ------------------------------------------------------------------------------

TEST_F(QUSessionLoadTest, OnDemandLoadFillsTheTimelineBeforeTheSuccessAndNeverAsksForASession) {
  ServiceUnderTest service("vod-pre-mid-post");
  auto session = sessionFrom<QUNonLinearSession>(service->sourceUrl());
  // A list instead of a number: its single entry shows both that success was reported once and how
  // many breaks the session held at that moment.
  std::vector<std::size_t> breaksAtSuccess;
  // The callback refers to locals of this test, so no call may come after the test has ended. Both
  // expected calls are awaited below.
  delegate->onCall = [&](const std::string& name) {
    if (name == "requestingNonLinearSessionDidParseData")
      breaksAtSuccess.push_back(session->adBreakArray().size());
  };

  loadVoD(delegate, session);
  ASSERT_TRUE(delegate->waitForCalls(2));

  // The timeline update comes first and on the delivery thread; the success follows on the main
  // thread. A receiver of the success can count on the timeline having been announced.
  EXPECT_THAT(delegate->lines(), ElementsAre("timelineUpdateReceived @delivery",
                                             "requestingNonLinearSessionDidParseData @main"));
  EXPECT_THAT(breaksAtSuccess, ElementsAre(3u));
  const auto breaks = session->adBreakArray();
  ASSERT_EQ(breaks.size(), 3u);
  EXPECT_EQ(breaks[0]->advertArray().size(), 2u);
  EXPECT_EQ(breaks[1]->advertArray().size(), 3u);
  EXPECT_EQ(breaks[2]->advertArray().size(), 1u);
  // A break's raw VAST is gone once its adverts have been read, so an empty value marks a finished
  // break.
  for (const auto& adBreak : breaks) EXPECT_FALSE(adBreak->rawVAST());
  // On-demand playback opens no service session: the one request is for the VMAP, and the
  // identifier stays empty.
  EXPECT_FALSE(session->sessionId());
  EXPECT_EQ(session->hostnode(), service->hostPort());  // from the VMAP document's stream element

  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].route, ServiceRoute::Vmap);
  EXPECT_EQ(requests[0].header("User-Agent"), "QUVideoPlayer/2.0");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
  ASSERT_EQ(delegate->payloads().size(), 1u);
  // The payload is the VMAP text itself, and it names this service's own address, so it is the
  // document that was just served.
  EXPECT_NE(delegate->payloads()[0].find("<vmap:VMAP"), std::string::npos);
  EXPECT_NE(delegate->payloads()[0].find(service->hostPort()), std::string::npos);
}

TEST_F(QUSessionLoadTest,
       OnDemandLoadWhoseSecondVASTIsMalformedKeepsTheFirstBreakAndTheLaterRawVAST) {
  ServiceUnderTest service("vod-pre-mid-post");
  // Replaces the VMAP with one whose second break holds VAST that is not well-formed, while the
  // document around it can still be read.
  service->setFault(ServiceRoute::Vmap,
                    Fault::withBody(testing::readFixture("vod-second-vast-malformed.xml")));
  auto session = sessionFrom<QUNonLinearSession>(service->sourceUrl());

  loadVoD(delegate, session);
  ASSERT_TRUE(delegate->waitForCalls(1));

  // The VAST reader's error: the XML parser's, as the reader hands it on.
  const auto lines = delegate->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("requestingNonLinearSessionDidFailWithError "));
  // Only the code and the thread are compared, not the error domain.
  EXPECT_THAT(lines[0], ::testing::HasSubstr(" 1 @main"));  // not well-formed
  // The breaks are read in order and reading stops at the first bad one. The first has its advert
  // and no raw text left, the second keeps its raw text, and the third was not reached, so it has
  // raw text and no adverts. The failure does not undo what was already read.
  const auto breaks = session->adBreakArray();
  ASSERT_EQ(breaks.size(), 3u);
  EXPECT_EQ(breaks[0]->advertArray().size(), 1u);
  EXPECT_FALSE(breaks[0]->rawVAST());
  EXPECT_TRUE(breaks[1]->rawVAST());
  EXPECT_TRUE(breaks[2]->rawVAST());
  EXPECT_TRUE(breaks[2]->advertArray().empty());
  // A failed load announces no timeline, although the session already holds one finished break.
  EXPECT_TRUE(delegate->payloads().empty());
}

TEST_F(QUSessionLoadTest, NonLinearLoadFailuresCarryTheirCodes) {
  struct Case {
    const char* name;
    const char* scenario;
    // The request that goes wrong. The same fault can be put on the VMAP or on the session
    // request, which shows which step of a start-over load failed.
    ServiceRoute route;
    Fault fault;
    const char* expected;
  };
  // A bad status gives 7017 here, for the start-over session request too, where a live load gives
  // 7012. An unusable node or identifier gives 7004 as it does for live. An empty body and a text
  // that is no XML both end in the parser's error 1.
  const std::vector<Case> cases = {
      {"vod 503", "vod-pre-mid-post", ServiceRoute::Vmap, Fault::withStatus(503),
       "requestingNonLinearSessionDidFailWithError 7017 ERR_CODE_7017:503 @main"},
      {"vod not XML", "vod-pre-mid-post", ServiceRoute::Vmap, Fault::withBody("not a document"),
       "requestingNonLinearSessionDidFailWithError QuorinXMLParserErrorDomain 1 @main"},
      {"vod empty body", "vod-pre-mid-post", ServiceRoute::Vmap, Fault::withEmptyBody(),
       "requestingNonLinearSessionDidFailWithError QuorinXMLParserErrorDomain 1 @main"},
      {"start-over VMAP 404", "startover-growing", ServiceRoute::Vmap, Fault::withStatus(404),
       "requestingNonLinearSessionDidFailWithError 7017 ERR_CODE_7017:404 @main"},
      {"start-over init 500", "startover-growing", ServiceRoute::SessionInit,
       Fault::withStatus(500),
       "requestingNonLinearSessionDidFailWithError 7017 ERR_CODE_7017:500 @main"},
      {"start-over init without session", "startover-growing", ServiceRoute::SessionInit,
       Fault::withoutHeader("X-QUORIN-CSM-SESSION-ID"),
       "requestingNonLinearSessionDidFailWithError 7004 ERR_CODE_7004 @main"},
      {"start-over init with a hostile node", "startover-growing", ServiceRoute::SessionInit,
       Fault::withHeader("X-QUORIN-CSM-NODE", "evil.example/steal?x="),
       "requestingNonLinearSessionDidFailWithError 7004 ERR_CODE_7004 @main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceUnderTest service(c.scenario);
    service->setFault(c.route, c.fault);
    auto recorder = std::make_shared<RecordingProviderDelegate>();
    // The scenario is a C string, so it is wrapped in std::string to compare the text and not the
    // pointers.
    if (std::string(c.scenario) == "startover-growing") {
      loadVLive(recorder, sessionFrom<QUVLiveSession>(service->sourceUrl()));
    } else {
      loadVoD(recorder, sessionFrom<QUNonLinearSession>(service->sourceUrl()));
    }
    ASSERT_TRUE(recorder->waitForCalls(1));
    EXPECT_THAT(recorder->lines(), ElementsAre(c.expected));
    // This holds for the session request failures as well, where the VMAP had already arrived. A
    // start-over load therefore announces its timeline only once the session is open too.
    EXPECT_TRUE(recorder->payloads().empty());
  }
}

// --- start-over -----------------------------------------------------------------------------

TEST_F(QUSessionLoadTest, StartOverLoadReadsTheVMAPThenOpensTheServiceSession) {
  ServiceUnderTest service("startover-growing");
  auto session = sessionFrom<QUVLiveSession>(service->sourceUrl());

  loadVLive(delegate, session);
  ASSERT_TRUE(delegate->waitForCalls(2));

  EXPECT_THAT(delegate->lines(), ElementsAre("timelineUpdateReceived @delivery",
                                             "requestingNonLinearSessionDidParseData @main"));
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The order of the two requests is part of the contract: the session is opened only after the
  // VMAP has been fetched.
  EXPECT_EQ(requests[0].route, ServiceRoute::Vmap);
  EXPECT_EQ(requests[1].route, ServiceRoute::SessionInit);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("User-Agent"), "QUVideoPlayer/2.0");
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
  }
  ASSERT_EQ(service->sessions().size(), 1u);
  EXPECT_EQ(session->sessionId(), service->sessions().front());
  EXPECT_EQ(session->hostnode(), service->hostPort());
  EXPECT_EQ(session->adBreakArray().size(), 2u);
  ASSERT_EQ(delegate->payloads().size(), 1u);
  EXPECT_NE(delegate->payloads()[0].find("<vmap:VMAP"), std::string::npos);
}

// --- lifetimes ------------------------------------------------------------------------------

// Records when the delegate is destroyed, and on which thread.
class ReleaseWatchingDelegate : public RecordingProviderDelegate {
 public:
  explicit ReleaseWatchingDelegate(std::shared_ptr<std::string> releasedOn)
      : releasedOn_(std::move(releasedOn)) {}
  // The tag is written to a string shared with the test, because the delegate's own members are
  // gone once this has run.
  ~ReleaseWatchingDelegate() override { *releasedOn_ = testing::threadTag(); }

 private:
  std::shared_ptr<std::string> releasedOn_;
};

// The session manager drops the provider at once and may be dropped by its observer while the
// load runs: the load keeps the delegate until it has reported, then lets it go on the main
// thread.
TEST_F(QUSessionLoadTest, ALoadHoldsItsDelegateUntilItHasReportedAndReleasesItOnTheMainThread) {
  ServiceUnderTest service("vod-pre-mid-post");
  auto releasedOn = std::make_shared<std::string>();
  // The names are collected outside the delegate, since it will no longer exist when they are
  // checked.
  auto lines = std::make_shared<std::vector<std::string>>();
  auto watched = std::make_shared<ReleaseWatchingDelegate>(releasedOn);
  // The callback captures the list and not the delegate. A shared pointer to the delegate stored
  // inside itself would form a cycle, and the weak reference below would not expire.
  watched->onCall = [lines](const std::string& name) { lines->push_back(name); };
  std::weak_ptr<ReleaseWatchingDelegate> weak = watched;

  QUSessionProvider::initWithDelegate(watched)->loadVoDSession(
      sessionFrom<QUNonLinearSession>(service->sourceUrl()));
  watched.reset();
  // The test has given up its own reference, so the load is what keeps the delegate alive. The
  // success is reported through the main loop, which has not run since the load was queued, so a
  // quick load cannot make this check fail.
  EXPECT_FALSE(weak.expired());

  ASSERT_TRUE(loop().runUntil([&] { return weak.expired(); }, testing::kWaitSeconds));
  EXPECT_THAT(*lines,
              ElementsAre("timelineUpdateReceived", "requestingNonLinearSessionDidParseData"));
  // An empty string would mean the destructor had not run, any other tag that the last reference
  // was let go on a worker thread.
  EXPECT_EQ(*releasedOn, "@main");
}

// A provider whose delegate has gone queues no load: there is nobody to report to.
TEST_F(QUSessionLoadTest, AProviderWhoseDelegateIsGoneQueuesNothing) {
  ServiceUnderTest service("live-two-breaks");
  auto provider = QUSessionProvider::initWithDelegate(delegate);
  // This was the last strong reference; the provider does not keep its delegate alive.
  delegate.reset();
  // The call still returns true, so a caller cannot tell from it that nothing was queued.
  EXPECT_TRUE(provider->loadLiveSession(sessionFrom<QULiveSession>(service->sourceUrl())));
  // Waits first, so that a load queued by mistake would have had time to send its request.
  EXPECT_TRUE(testing::waitUntilQuiet());
  EXPECT_TRUE(service->requests().empty());
}

// Many loads queued on providers dropped at once all run and report once each.
TEST_F(QUSessionLoadTest, LoadsQueuedOnDroppedProvidersAllRun) {
  ServiceUnderTest service("live-two-breaks");
  constexpr std::size_t kLoads = 12;
  // Keeps the sessions so that each can be checked for an identifier after its load.
  std::vector<std::shared_ptr<QULiveSession>> sessions;
  for (std::size_t i = 0; i < kLoads; ++i) {
    sessions.push_back(sessionFrom<QULiveSession>(service->sourceUrl()));
    loadLive(delegate, sessions.back());
  }
  ASSERT_TRUE(delegate->waitForCalls(kLoads));
  EXPECT_TRUE(testing::waitUntilQuiet());
  // All expected lines are equal, so the loads may finish in any order, yet one missing, failed or
  // doubled report breaks the match.
  EXPECT_EQ(delegate->lines(),
            std::vector<std::string>(kLoads, "requestingLiveSessionDidParseData @main"));
  for (const auto& session : sessions) EXPECT_TRUE(session->sessionId());
}

// Holds every operation inside main() (which asks for the time-out) until the test releases
// them, so that the provider can be dropped while its operations are running or still queued.
class HeldTimeoutDelegate : public RecordingProviderDelegate {
 public:
  // Called on an operation's thread. It first signals that an operation has started, then blocks
  // until release(), which keeps the queue's workers occupied.
  std::int64_t requestTimeout() const override {
    asked_.countDown();
    released_.wait();
    return 15;
  }
  // To be called once: setting the promise a second time throws.
  void release() { release_.set_value(); }
  bool waitUntilAsked() const { return asked_.wait(); }

 private:
  // Counts down from one, so the first operation to ask is enough to wake the test. It is mutable
  // because requestTimeout() is const.
  mutable testing::Countdown asked_{1};
  std::promise<void> release_;
  // A shared future, because several operations wait on it at once. It must stay below release_,
  // whose promise has to exist before this initializer uses it.
  std::shared_future<void> released_ = release_.get_future().share();
};

// Dropping the provider neither waits for its operations nor drops the ones not yet started.
TEST_F(QUSessionLoadTest, DroppingTheProviderNeitherWaitsForNorCancelsItsOperations) {
  ServiceUnderTest service("live-two-breaks");
  auto held = std::make_shared<HeldTimeoutDelegate>();
  // More loads than the queue runs at once, so some are still queued when the provider goes.
  const std::size_t loads = 2 * platform::OperationQueue::defaultMaxConcurrentOperationCount() + 1;
  auto provider = QUSessionProvider::initWithDelegate(held);
  for (std::size_t i = 0; i < loads; ++i)
    provider->loadLiveSession(sessionFrom<QULiveSession>(service->sourceUrl()));
  // From here on at least one operation is known to be inside the delegate, so the provider really
  // is dropped while work is running.
  ASSERT_TRUE(held->waitUntilAsked());

  testing::Awaited<bool> dropped;
  // The provider is dropped on a thread of its own. If its destructor waited for the held
  // operations, doing this here would hang the test before release() could be reached.
  std::thread dropper([&] {
    provider.reset();
    dropped.set(true);
  });
  // The result is taken before the release. Once the operations are free, even a destructor that
  // waits would finish, and the check would prove nothing.
  const bool returned = dropped.wait().has_value();
  // Must come before the join: a dropper stuck behind the held operations could not end otherwise.
  held->release();
  dropper.join();
  EXPECT_TRUE(returned) << "dropping the provider waited for its running operations";

  // Every load reports success, including those that had not started when the provider went.
  ASSERT_TRUE(held->waitForCalls(loads));
  EXPECT_TRUE(testing::waitUntilQuiet());
  EXPECT_EQ(held->lines(),
            std::vector<std::string>(loads, "requestingLiveSessionDidParseData @main"));
}

}  // namespace
}  // namespace quorin
