/*
 * Builds sessions from a source, node, suffix and session identifier and compares the URLs they
 * answer with literal strings. The fixture diverts the shared system log into a vector, so a test
 * can also assert which lines a URL build wrote and that the identifier is masked in them. Because
 * takeLog() empties that vector, each check sees just the builds made since the previous one. The
 * last test leaves URLs aside and asks about ad breaks on a small hand-made timeline.
 */
#include "sdk/tracking/QUVLiveSession.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/LineLog.h"
#include "tests/sdk/tracking/NonLinearTimelineFixture.h"

namespace quorin {
namespace {

using Lines = std::vector<std::string>;

// The placeholder turns an absent URL into a readable mismatch; dereferencing the empty optional
// would be undefined behaviour.
std::string text(const std::optional<platform::Url>& u) {
  return u ? u->absoluteString() : "<absent>";
}

class NonLinearStartOverSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::LineLog::systemLog().setSinkForTesting([this](const std::string& line) {
      // Guards lines_ against takeLog() in case a line is logged from another thread.
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  // The sink captures `this` while the log is shared beyond one test, so leaving it installed
  // would let a later line write into a destroyed fixture.
  void TearDown() override { platform::LineLog::systemLog().setSinkForTesting({}); }

  Lines takeLog() {
    std::lock_guard lock(mutex_);
    // Takes the lines and leaves an empty vector in one step under the lock, so no line is lost or
    // handed out twice.
    return std::exchange(lines_, {});
  }

  // Passing std::nullopt leaves a part absent, which differs from an empty string; the tests
  // without a node or a session depend on that.
  static std::shared_ptr<QUVLiveSession> session(const char* source,
                                                 std::optional<std::string> node,
                                                 std::optional<std::string> suffix,
                                                 std::optional<std::string> sessionId) {
    auto s = std::make_shared<QUVLiveSession>();
    s->setSource(platform::Url::parse(source));
    s->setHostnode(std::move(node));
    s->setSuffix(std::move(suffix));
    s->setSessionId(std::move(sessionId));
    return s;
  }

  std::mutex mutex_;
  Lines lines_;
};

TEST_F(NonLinearStartOverSessionTest, StreamUrlCarriesTheSessionAndKeepsTheNodePort) {
  struct Case {
    const char* node;
    const char* suffix;
    const char* url;
    const char* logged;
  };
  const Case cases[] = {
      // The service names its node with a port: the player must be sent to that port.
      {"node.example:8443", "/event/e1/master.m3u8?token=abc&x=1",
       "https://node.example:8443/event/e1/master.m3u8;jsessionid=S-123?token=abc&x=1",
       "https://node.example:8443/event/e1/master.m3u8;jsessionid=****?token=abc&x=1"},
      {"node.example", "/event/e1/master.m3u8?token=abc",
       "https://node.example/event/e1/master.m3u8;jsessionid=S-123?token=abc",
       "https://node.example/event/e1/master.m3u8;jsessionid=****?token=abc"},
      {"node.example", "/event/e1/master.m3u8",
       "https://node.example/event/e1/master.m3u8;jsessionid=S-123",
       "https://node.example/event/e1/master.m3u8;jsessionid=****"},
      // A parameter the suffix brings along gives way to the session; a fragment is dropped.
      {"node.example", "/a%20b/m.m3u8;jsessionid=OLD?q=1#frag",
       "https://node.example/a%20b/m.m3u8;jsessionid=S-123?q=1",
       "https://node.example/a%20b/m.m3u8;jsessionid=****?q=1"},
      {"[::1]:9000", "/e/m.m3u8", "https://[::1]:9000/e/m.m3u8;jsessionid=S-123",
       "https://[::1]:9000/e/m.m3u8;jsessionid=****"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + c.suffix);
    // The source has a different host and path from every case, so an answer built from it could
    // not pass by accident.
    auto s = session("https://csm-e.example/event/e1.m3u8", c.node, c.suffix, "S-123");
    EXPECT_EQ(text(s->streamSource()), c.url);
    // Expects exactly one line per build, and drains the log so that the next case starts empty.
    EXPECT_EQ(takeLog(), Lines{c.logged});
  }
}

TEST_F(NonLinearStartOverSessionTest, EachBuildIsLoggedWithoutTheSessionIdentifier) {
  auto s =
      session("https://csm-e.example/event/e1.m3u8", "node.example", "/e/m.m3u8?t=1", "secret-77");
  // The returned URLs are ignored here. Two identical builds must still give two lines, so a
  // repeated call may not skip the logging.
  s->streamSource();
  s->streamSource();
  const Lines logged = takeLog();
  EXPECT_EQ(logged, (Lines{"https://node.example/e/m.m3u8;jsessionid=****?t=1",
                           "https://node.example/e/m.m3u8;jsessionid=****?t=1"}));
  for (const auto& line : logged) EXPECT_EQ(line.find("secret-77"), std::string::npos) << line;
}

// The suffix's query may carry the session identifier again; no occurrence reaches the log.
TEST_F(NonLinearStartOverSessionTest, EveryOccurrenceOfTheSessionIdentifierIsMaskedInTheLog) {
  struct Case {
    const char* suffix;
    const char* logged;
  };
  // Each occurrence becomes four asterisks on its own: in the last case the identifier stands in
  // the path and twice back to back in the query, which gives eight asterisks there.
  const Case cases[] = {
      {"/e/m.m3u8?jsessionid=secret-77",
       "https://node.example/e/m.m3u8;jsessionid=****?jsessionid=****"},
      {"/e/m.m3u8?sid=secret-77&t=1", "https://node.example/e/m.m3u8;jsessionid=****?sid=****&t=1"},
      {"/secret-77/m.m3u8?a=secret-77secret-77",
       "https://node.example/****/m.m3u8;jsessionid=****?a=********"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    auto s = session("https://csm-e.example/event/e1.m3u8", "node.example", c.suffix, "secret-77");
    // This is the single build of the case, so the log checked below holds one line.
    ASSERT_TRUE(s->streamSource());
    EXPECT_EQ(takeLog(), Lines{c.logged});
  }
}

TEST_F(NonLinearStartOverSessionTest, WithoutANodeTheSourceIsPlayedAndNothingLogged) {
  // Suffix and session are both given, so the absent node alone makes the session fall back to its
  // source, query included.
  auto s = session("https://csm-e.example/event/e1.m3u8?x=1", std::nullopt, "/e/m.m3u8", "S1");
  EXPECT_EQ(text(s->streamSource()), "https://csm-e.example/event/e1.m3u8?x=1");
  s->setSourceAsFailover(*platform::Url::parse("https://backup.example/e1.m3u8"));
  EXPECT_EQ(text(s->streamSource()), "https://backup.example/e1.m3u8");
  // The log was not drained in between, so this covers the build before the failover as well as
  // the one after it.
  EXPECT_EQ(takeLog(), Lines{});
}

TEST_F(NonLinearStartOverSessionTest, WithoutASessionTheIdentifierIsEmptyAndNothingIsMasked) {
  auto s =
      session("https://csm-e.example/event/e1.m3u8", "node.example", "/e/m.m3u8", std::nullopt);
  // The parameter is still written, with nothing after the equals sign.
  EXPECT_EQ(text(s->streamSource()), "https://node.example/e/m.m3u8;jsessionid=");
  EXPECT_EQ(takeLog(), Lines{"https://node.example/e/m.m3u8;jsessionid="});
}

TEST_F(NonLinearStartOverSessionTest, PollingUrl) {
  auto s =
      session("https://csm-e.example/event/e1.m3u8?x=1", "node.example:8443", "/e/m.m3u8", "S1");
  // Node, port and session appear, but neither the suffix nor the source's x=1 query.
  EXPECT_EQ(text(s->pollingUrl()), "https://node.example:8443/csm/vmapanalytics;jsessionid=S1");
  EXPECT_EQ(takeLog(), Lines{}) << "only the stream URL is logged";
}

TEST_F(NonLinearStartOverSessionTest, AGrowingEventHasNoPostroll) {
  auto s = session("https://csm-e.example/event/e1.m3u8", "node.example", "/e/m.m3u8", "S1");
  s->setDuration(600);
  // Both breaks get empty advert lists, so no report is ever made from the base URL.
  s->setAdBreakArray({testing::makeNonLinearBreak("http://127.0.0.1:1", "pre", 0, 30, {}),
                      testing::makeNonLinearBreak("http://127.0.0.1:1", "post", 590, 600, {})});
  EXPECT_TRUE(s->hasPrerollAdBreak());
  // The second break runs from 590 to 600 and so ends exactly at the duration. Asked with that
  // time, the session finds it, yet hasPostrollAdBreak() must still answer false.
  EXPECT_TRUE(s->hasPostRoll(600));
  EXPECT_FALSE(s->hasPostrollAdBreak());
  EXPECT_EQ(s->streamDuration(), 600);
}

}  // namespace
}  // namespace quorin
